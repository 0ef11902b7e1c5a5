import type { ClipboardEvent, RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import Toolbar, { SelectAll, Spacer } from '../../components/Toolbar';
import { listView, type LauncherAction, type LauncherEntry, type LauncherState } from './launcherModel';

interface Props {
  state: LauncherState;
  dispatch(action: LauncherAction): void;
  searchField: RefObject<HTMLInputElement>;
  onLaunch(entry: LauncherEntry): void;
  onBatchLaunch(): Promise<void>;
  onBatchToggle(enabled: boolean): void;
  onBatchDelete(): void;
}

// The search and smart-input fields, and the selection bar with its batch buttons.
export default function LauncherInputs({ state, dispatch, searchField, onLaunch, onBatchLaunch, onBatchToggle, onBatchDelete }: Props) {
  const { t } = useTranslation();
  const { filtered, allSelected } = listView(state);
  const none = state.selected.size === 0;
  const search = (text: string) => dispatch({ type: 'searchChanged', text });
  const onSmartPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData('text');
    if (text.trim() === '') return;
    e.preventDefault();
    dispatch({ type: 'smartEntered', text });
  };
  return (
    <>
      <div className="ql-inputs">
        <div className="ql-field">
          <span className="emoji">🔍</span>
          <input
            ref={searchField}
            aria-label={t('quickLauncher.ariaSearch')}
            placeholder={t('quickLauncher.searchPlaceholder')}
            value={state.search}
            onChange={(e) => search(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              const first = filtered.find((x) => x.is_valid);
              if (first) onLaunch(first);
            }}
          />
          {state.search !== '' && (
            <button type="button" className="btn-icon" aria-label={t('quickLauncher.ariaClearSearch')} onClick={() => search('')}>
              ✕
            </button>
          )}
        </div>
        <div className="ql-field">
          <span className="emoji">⚡</span>
          <input
            aria-label={t('quickLauncher.ariaSmartInput')}
            placeholder={t('quickLauncher.smartInputPlaceholder')}
            value={state.smart}
            onChange={(e) => dispatch({ type: 'smartChanged', text: e.target.value })}
            onPaste={onSmartPaste}
            onKeyDown={(e) => e.key === 'Enter' && dispatch({ type: 'smartEntered', text: state.smart })}
          />
          <span className="ql-hint text-adaptive-faint">↵ {t('quickLauncher.smartInputHint')}</span>
        </div>
      </div>

      <Toolbar>
        <SelectAll
          label={t('ruleEngine.selectAll')}
          ariaLabel={t('quickLauncher.ariaSelectAll')}
          count={filtered.length}
          checked={allSelected}
          onToggle={() => dispatch({ type: 'selectionSet', ids: allSelected ? [] : filtered.map((e) => e.id) })}
          selectedText={none ? undefined : t('quickLauncher.selectedCount', { count: state.selected.size })}
        />
        <Spacer />
        <BusyButton className="btn" disabled={none || state.batchLaunching} busy={state.batchLaunching} onPress={onBatchLaunch}>
          ▶ {state.batchLaunching ? '...' : t('quickLauncher.batchLaunch')}
        </BusyButton>
        <button type="button" className="btn" disabled={none} onClick={() => onBatchToggle(true)}>
          {t('quickLauncher.batchStart')}
        </button>
        <button type="button" className="btn" disabled={none} onClick={() => onBatchToggle(false)}>
          {t('quickLauncher.batchStop')}
        </button>
        <button type="button" className="btn btn-danger" disabled={none || state.batchDeleting} onClick={onBatchDelete}>
          {state.batchDeleting ? '...' : t('quickLauncher.batchDelete')}
        </button>
      </Toolbar>
    </>
  );
}
