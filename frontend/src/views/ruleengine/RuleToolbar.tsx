import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import Toolbar, { SelectAll, Spacer } from '../../components/Toolbar';
import type { RuleViewAction } from './ruleViewModel';
import { k } from '../../i18n/keys';

const FILTERS: [string, string][] = [
  ['', k('quickLauncher.groupNone')],
  ['copy', k('ruleEngine.actionCopy')],
  ['move', k('ruleEngine.actionMove')],
  ['delete', k('ruleEngine.actionDelete')],
];

// The action filter and the search field.
export function RuleFilters({ filter, search, dispatch }: { filter: string; search: string; dispatch: Dispatch<RuleViewAction> }) {
  const { t } = useTranslation();
  return (
    <Toolbar>
      {FILTERS.map(([value, key]) => (
        <button key={value} type="button" className={filter === value ? 'btn btn-primary' : 'btn'} onClick={() => dispatch({ type: 'filter', value })}>
          {t(key)}
        </button>
      ))}
      <input
        className="re-grow"
        aria-label={t('ruleEngine.ariaSearch')}
        placeholder={t('ruleEngine.searchPlaceholder')}
        value={search}
        onChange={(e) => dispatch({ type: 'search', value: e.target.value })}
      />
      {search !== '' && (
        <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaClearSearch')} onClick={() => dispatch({ type: 'clearSearch' })}>
          ✕
        </button>
      )}
    </Toolbar>
  );
}

interface BatchProps {
  shown: number;
  allSelected: boolean;
  selected: number;
  busy: boolean;
  onSelectAll(): void;
  onBatch(action: 'enable' | 'disable' | 'run'): unknown;
  onDelete(): void;
}

// Select all and the batch buttons for the ticked rules.
export function RuleBatchBar({ shown, allSelected, selected, busy, onSelectAll, onBatch, onDelete }: BatchProps) {
  const { t } = useTranslation();
  const off = busy || selected === 0;
  return (
    <Toolbar>
      <SelectAll
        label={t('ruleEngine.selectAll')}
        ariaLabel={t('ruleEngine.ariaSelectAll')}
        count={shown}
        checked={allSelected}
        onToggle={onSelectAll}
        selectedText={selected > 0 ? t('ruleEngine.batchSelected', { count: selected }) : undefined}
      />
      <Spacer />
      <button type="button" className="btn" disabled={off} onClick={() => onBatch('enable')}>
        {t('ruleEngine.batchEnable')}
      </button>
      <button type="button" className="btn" disabled={off} onClick={() => onBatch('disable')}>
        {t('ruleEngine.batchDisable')}
      </button>
      <BusyButton className="btn" disabled={off} onPress={() => onBatch('run')}>
        ▶ {busy ? '...' : t('ruleEngine.batchRunNow')}
      </BusyButton>
      <button type="button" className="btn btn-danger" data-testid="re-batch-delete" disabled={off} onClick={onDelete}>
        {t('ruleEngine.batchDelete')}
      </button>
    </Toolbar>
  );
}
