// The ticked list of the empty-files and empty-folders tabs: the select-all line and the windowed
// rows, each with its box, name (and the nested badge of a folder), path, size, Open, Folder and
// Delete.

import { memo, useCallback, type Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { RowReason } from '../../components/ListRow';
import { OpenButtons } from '../diskguard/shared';
import { cleanSize } from './cleanModel';
import type { EmptyAction, Item } from './emptyModel';
import { WindowedRows } from './parts';

interface RowProps {
  item: Item;
  error: string | undefined;
  checked: boolean;
  disabled: boolean;
  folders: boolean;
  dispatch: Dispatch<EmptyAction>;
  onDelete(item: Item): void;
}

const Row = memo(function Row({ item, error, checked, disabled, folders, dispatch, onDelete }: RowProps) {
  const { t } = useTranslation();
  const path = item.path;
  return (
    <div className={error !== undefined ? 'dg-file ce-row ce-row-tall' : 'dg-file ce-row'} data-testid="ce-row" data-path={path}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={() => dispatch({ type: 'toggle', path })} aria-label={item.name} />
      <div className="dg-file-names">
        <div>
          {item.name}
          {folders && item.recursive_empty && (
            <span className="dg-badge ce-badge" data-testid="ce-nested">
              {t('cleanEngine.nestedEmptyBadge')}
            </span>
          )}
        </div>
        <div className="dg-file-path ce-row-path text-adaptive-muted" title={path}>
          {path}
        </div>
        {/* A row with a reason is a tall row of the window (see WindowedRows). */}
        {error !== undefined && <RowReason testId="ce-row-error">{error}</RowReason>}
      </div>
      {!folders && <span className="text-adaptive-muted">{cleanSize(item.size ?? 0)}</span>}
      <OpenButtons path={path} open={!folders} onError={(text) => dispatch({ type: 'alert', text })} titles={[t('cleanEngine.openFile'), t('cleanEngine.openFolder')]} />
      <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDelete(item)} data-testid="ce-row-delete">
        {t('common.delete')}
      </button>
    </div>
  );
});

interface ListProps {
  items: Item[];
  selection: ReadonlySet<string>;
  errors: ReadonlyMap<string, string>;
  busy: boolean;
  folders: boolean;
  dispatch: Dispatch<EmptyAction>;
  onDelete(item: Item): void;
}

// Memoized as a whole: a deletion's progress ticks re-render the tab ten times a second, and a
// scan can list thousands of rows that none of those ticks change. The rows are windowed: a
// confirmation changes what every row shows (ticks, the busy state), and only those in sight
// are drawn again.
const EmptyList = memo(function EmptyList({ items, selection, errors, busy, folders, dispatch, onDelete }: ListProps) {
  const { t } = useTranslation();
  const all = items.length > 0 && items.every((i) => selection.has(i.path));
  const failed = useCallback((item: Item) => errors.has(item.path), [errors]);
  const render = useCallback(
    (item: Item) => <Row key={item.path} item={item} error={errors.get(item.path)} checked={selection.has(item.path)} disabled={busy} folders={folders} dispatch={dispatch} onDelete={onDelete} />,
    [selection, errors, busy, folders, dispatch, onDelete],
  );
  return (
    <>
      <div className="dg-row">
        <label className="ce-check">
          <input type="checkbox" checked={all} disabled={busy} onChange={() => dispatch({ type: 'selectAll', on: !all })} data-testid="ce-select-all" />
          {t('diskGuard.selectAll') + ' (' + items.length + ')'}
        </label>
        <span className="text-adaptive-muted" data-testid="ce-selected">
          {t('cleanEngine.selectedCount', { count: selection.size })}
        </span>
      </div>
      <WindowedRows items={items} render={render} tall={failed} testId="ce-rows" />
    </>
  );
});

export default EmptyList;
