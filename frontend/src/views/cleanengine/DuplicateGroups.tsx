// The duplicate tab's result: the wasted space, the groups 50 a page with their tri-state
// select-all, each group's files with the kept one marked, and the delete buttons.

import { memo, useEffect, useRef, type Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { useDeletePolicy } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import { RowReason } from '../../components/ListRow';
import { OpenButtons } from '../diskguard/shared';
import { GROUPS_PER_PAGE, pageRange, shortSize, type DuplicateGroup } from './cleanModel';
import { keptOf, type DuplicatesAction, type DuplicatesState } from './duplicatesModel';

interface GroupProps {
  group: DuplicateGroup;
  errors: ReadonlyMap<string, string>;
  // A deletion found the group no longer holding copies of one content.
  broken: boolean;
  kept: string;
  expanded: boolean;
  selected: boolean;
  disabled: boolean;
  dispatch: Dispatch<DuplicatesAction>;
  onDeleteGroup(group: DuplicateGroup): void;
  onDeleteFile(group: DuplicateGroup, path: string): void;
}

const GroupRow = memo(function GroupRow({ group, errors, broken, kept, expanded, selected, disabled, dispatch, onDeleteGroup, onDeleteFile }: GroupProps) {
  const { t } = useTranslation();
  const reclaim = Math.max(0, (group.size || 0) * (group.files.length - 1));
  const failedHere = group.files.reduce((n, f) => (errors.has(f.path) ? n + 1 : n), 0);
  return (
    <div className="dg-panel" data-testid="dup-group" data-hash={group.hash}>
      <div className="dg-row">
        <input type="checkbox" checked={selected} disabled={disabled} onChange={() => dispatch({ type: 'select', hash: group.hash })} aria-label={group.hash} />
        <button type="button" className="org-group-toggle ce-toggle" aria-expanded={expanded} onClick={() => dispatch({ type: 'expand', hash: group.hash })}>
          <span className="dg-mono">{group.hash.slice(0, 8) + '…'}</span>
          <span>{group.files.length + ' ' + t('diskGuard.filesCount')}</span>
          <span className="text-adaptive-muted">{shortSize(group.size)}</span>
          <span className="text-error">{'-' + shortSize(reclaim)}</span>
          {failedHere > 0 && (
            <span className="text-error" data-testid="dup-group-failed">
              {'⚠ ' + failedHere}
            </span>
          )}
          <span>{expanded ? '▲' : '▼'}</span>
        </button>
        <button type="button" className="btn-icon" disabled={disabled} title={t('diskGuard.deleteGroup')} onClick={() => onDeleteGroup(group)} data-testid="dup-delete-group">
          🗑️
        </button>
      </div>
      {expanded &&
        group.files.map((f) => {
          const isKept = f.path === kept;
          return (
            <div key={f.path} className="dg-file" data-testid="dup-file" data-path={f.path}>
              <button
                type="button"
                className="btn-icon"
                disabled={isKept || disabled}
                title={t('diskGuard.clickToKeep')}
                onClick={() => dispatch({ type: 'keep', hash: group.hash, path: f.path })}
                data-testid="dup-keep"
              >
                {isKept ? '✓' : t('diskGuard.keep')}
              </button>
              <div className="dg-file-names">
                <div>
                  {f.name} <span className="dg-badge">{isKept ? t('diskGuard.keep') : t('diskGuard.delete')}</span>
                </div>
                <div className="dg-file-path text-adaptive-muted">{f.path}</div>
                {errors.has(f.path) ? (
                  <RowReason testId="dup-file-error">{errors.get(f.path)}</RowReason>
                ) : (
                  broken && <RowReason testId="dup-file-broken">{t('diskGuard.groupBroken')}</RowReason>
                )}
              </div>
              <span className="text-adaptive-muted">{shortSize(f.size)}</span>
              <OpenButtons path={f.path} />
              {!isKept && (
                <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDeleteFile(group, f.path)} data-testid="dup-delete-file">
                  {t('common.delete')}
                </button>
              )}
            </div>
          );
        })}
    </div>
  );
});

interface Props {
  state: DuplicatesState;
  busy: boolean;
  dispatch: Dispatch<DuplicatesAction>;
  onDeleteGroup(group: DuplicateGroup): void;
  onDeleteFile(group: DuplicateGroup, path: string): void;
  onDeleteSelected(): void;
  onDeleteAll(): void;
}

export default function DuplicateGroups({ state, busy, dispatch, onDeleteGroup, onDeleteFile, onDeleteSelected, onDeleteAll }: Props) {
  const { t } = useTranslation();
  const { hint } = useDeletePolicy();
  const { result, selected } = state;
  const groups = result?.groups ?? [];
  const allSelected = groups.length > 0 && groups.every((g) => selected.has(g.hash));
  const someSelected = groups.some((g) => selected.has(g.hash));
  const headBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (headBox.current) headBox.current.indeterminate = someSelected && !allSelected;
  }, [someSelected, allSelected]);
  if (!result) return null;
  const range = pageRange(state.page, groups.length);
  const shown = groups.slice((range.first || 1) - 1, range.last);
  return (
    <div className="dg-list" data-testid="dup-result">
      <div data-testid="dup-wasted">{t('diskGuard.totalWasted', { size: shortSize(result.total_wasted) })}</div>
      {groups.length === 0 ? (
        <EmptyState title={t('diskGuard.noDuplicates')} hint={t('diskGuard.noDuplicatesHint')} compact />
      ) : (
        <>
          <div className="dg-row">
            <input ref={headBox} type="checkbox" checked={allSelected} disabled={busy} onChange={() => dispatch({ type: 'selectAll', on: !allSelected })} data-testid="dup-select-all" />
            <span className="dg-card-name">{t('diskGuard.duplicateGroups')}</span>
            {someSelected && <span>{[...selected].filter((h) => groups.some((g) => g.hash === h)).length + '/' + groups.length}</span>}
            <span className="text-adaptive-muted" data-testid="dup-group-count">
              {groups.length + ' ' + t('diskGuard.groups')}
            </span>
          </div>
          {shown.map((g) => (
            <GroupRow
              key={g.hash}
              group={g}
              errors={state.rowErrors}
              broken={state.broken.has(g.hash)}
              kept={keptOf(state, g) ?? ''}
              expanded={state.expanded.has(g.hash)}
              selected={selected.has(g.hash)}
              disabled={busy}
              dispatch={dispatch}
              onDeleteGroup={onDeleteGroup}
              onDeleteFile={onDeleteFile}
            />
          ))}
          {groups.length > GROUPS_PER_PAGE && (
            <div className="dg-row" data-testid="dup-pager">
              <button type="button" className="btn-icon" disabled={range.page <= 0} onClick={() => dispatch({ type: 'page', page: range.page - 1 })} data-testid="dup-prev">
                ‹
              </button>
              <span data-testid="dup-range">{range.first + '–' + range.last + ' / ' + groups.length}</span>
              <button type="button" className="btn-icon" disabled={range.page >= range.pages - 1} onClick={() => dispatch({ type: 'page', page: range.page + 1 })} data-testid="dup-next">
                ›
              </button>
            </div>
          )}
          <div className="text-adaptive-muted">{hint}</div>
          <div className="dg-row">
            {someSelected && (
              <button type="button" className="btn btn-danger" disabled={busy} onClick={onDeleteSelected} data-testid="dup-delete-selected">
                {'🗑️ ' + t('diskGuard.deleteGroup') + ' (' + selected.size + ')'}
              </button>
            )}
            <BusyButton className="btn btn-danger" disabled={busy} data-testid="dup-delete-all" onPress={onDeleteAll} busy={state.deleting} busyContent={t('diskGuard.deleting')} spinner>
                {t('diskGuard.deleteDuplicates')}
            </BusyButton>
          </div>
        </>
      )}
    </div>
  );
}
