import { useTranslation } from 'react-i18next';
import Alert from '../../components/Alert';
import type { ToastKind } from '../../components/Toasts';
import Toolbar from '../../components/Toolbar';
import { k } from '../../i18n/keys';
import HotkeyControl from './HotkeyControl';
import type { GroupMode, LauncherAction, LauncherState } from './launcherModel';

const GROUP_MODES: [GroupMode, string][] = [
  ['none', k('quickLauncher.groupNone')],
  ['type', k('quickLauncher.groupByType')],
  ['tag', k('quickLauncher.groupByTag')],
];

interface Props {
  state: LauncherState;
  dispatch(action: LauncherAction): void;
  toast(text: string, kind: ToastKind): void;
  onExport(): void;
  onImport(): void;
  onAdd(): void;
}

// The title with its counts, the tools (grouping, usage sort, hotkey, export, import, add) and
// the error banner.
export default function LauncherHeader({ state, dispatch, toast, onExport, onImport, onAdd }: Props) {
  const { t } = useTranslation();
  const pinnedCount = state.entries.filter((e) => e.pinned).length;
  return (
    <>
      <div className="ql-header">
        <div>
          <h1 className="ql-title">{t('quickLauncher.title')}</h1>
          <div className="ql-subtitle text-adaptive-muted" data-testid="ql-subtitle">
            {t('quickLauncher.pinned', { count: pinnedCount })} · {t('pagination.total', { count: state.entries.length })}
          </div>
        </div>
        <Toolbar>
          <Toolbar className="ql-switch3">
            {GROUP_MODES.map(([mode, key]) => (
              <button
                key={mode}
                type="button"
                className={state.groupMode === mode ? 'btn btn-primary' : 'btn'}
                onClick={() => dispatch({ type: 'groupModeSet', mode })}
              >
                {t(key)}
              </button>
            ))}
          </Toolbar>
          <button
            type="button"
            className={state.usageSort ? 'btn btn-primary emoji' : 'btn emoji'}
            aria-pressed={state.usageSort}
            title={t('quickLauncher.sortByUsage')}
            onClick={() => dispatch({ type: 'usageSortToggled' })}
          >
            🔥
          </button>
          <HotkeyControl toast={toast} />
          <button type="button" className="btn emoji" title={t('quickLauncher.export')} onClick={onExport}>
            ⬆
          </button>
          <button type="button" className="btn emoji" title={t('quickLauncher.import')} onClick={onImport}>
            ⬇
          </button>
          <button type="button" className="btn btn-primary" onClick={onAdd}>
            ＋ {t('quickLauncher.addEntry')}
          </button>
        </Toolbar>
      </div>
      <Alert message={state.banner} closeLabel={t('quickLauncher.ariaClearError')} onClose={() => dispatch({ type: 'bannerSet', text: '' })} testId="ql-banner" />
    </>
  );
}
