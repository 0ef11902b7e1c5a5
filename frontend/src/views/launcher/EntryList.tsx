import { useTranslation } from 'react-i18next';
import EmptyState from '../../components/EmptyState';
import Pagination from '../../components/Pagination';
import { Spinner } from '../../components/Spinner';
import EntryRow, { type RowActions } from './EntryRow';
import { groupEntries, listView, TYPE_ICONS, TYPE_LABELS, UNTAGGED, type EntryType, type LauncherAction, type LauncherEntry, type LauncherState } from './launcherModel';

const PAGE_SIZES = [10, 20, 50, 100];

interface Props {
  state: LauncherState;
  loading: boolean;
  dispatch(action: LauncherAction): void;
  actions: RowActions;
  onAdd(): void;
}

// The list: a loading line, the empty state, no matches, or the page's rows (in groups when
// grouped) with the pagination.
export default function EntryList({ state, loading, dispatch, actions, onAdd }: Props) {
  const { t } = useTranslation();
  const { filtered, page, slice, canReorder } = listView(state);
  const now = Date.now();
  const row = (entry: LauncherEntry, draggable: boolean) => (
    <EntryRow
      key={entry.id}
      entry={entry}
      draggable={draggable}
      selected={state.selected.has(entry.id)}
      launching={state.launchingId === entry.id}
      now={now}
      actions={actions}
    />
  );
  const groupLabel = (key: string) => {
    if (state.groupMode === 'type') {
      const known = TYPE_LABELS[key as EntryType];
      return known ? `${TYPE_ICONS[key as EntryType]} ${t(known)}` : key;
    }
    return key === UNTAGGED ? `🏷️ ${t('quickLauncher.groupNone')}` : `🏷️ ${key}`;
  };

  if (loading && state.entries.length === 0) {
    return (
      <div className="ql-loading">
        <Spinner /> {t('common.loading')}
      </div>
    );
  }
  if (state.entries.length === 0) {
    return (
      <EmptyState icon="🚀" title={t('quickLauncher.noEntries')}>
        <button type="button" className="btn btn-primary" onClick={onAdd}>
          ＋ {t('quickLauncher.addEntry')}
        </button>
      </EmptyState>
    );
  }
  if (filtered.length === 0) return <div className="ql-none text-adaptive-muted">{t('quickLauncher.noSearchResults')}</div>;
  return (
    <>
      {state.groupMode === 'none'
        ? slice.map((e) => row(e, canReorder))
        : groupEntries(slice, state.groupMode).map((group) => {
            const shut = state.collapsed.has(group.key);
            return (
              <div key={group.key} className="ql-group" data-testid="ql-group">
                <button type="button" className="ql-group-head" onClick={() => dispatch({ type: 'groupToggled', key: group.key })}>
                  {shut ? '▶' : '▼'} {groupLabel(group.key)} ({group.entries.length})
                </button>
                {!shut && group.entries.map((e) => row(e, false))}
              </div>
            );
          })}
      <Pagination
        page={page}
        pageSize={state.pageSize}
        total={filtered.length}
        onPageChange={(n) => dispatch({ type: 'pageSet', page: n })}
        onPageSizeChange={(size) => dispatch({ type: 'pageSizeSet', size })}
        pageSizeOptions={PAGE_SIZES}
      />
    </>
  );
}
