import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { RowReason } from '../../components/ListRow';
import { Spinner } from '../../components/Spinner';
import { invoke } from '../../shell';
import { formatSize } from '../../store/tasks';
import { selectedSize, type DiskInfoAction, type TopState } from './diskInfoModel';

interface Props {
  top: TopState;
  dispatch: Dispatch<DiskInfoAction>;
  onProtect(path: string): void;
}

// The largest files of a disk: tick boxes, the bulk delete, and one row per file with its name
// and path (cut with an ellipsis, whole in the tooltip), size and buttons.
export default function TopFilesList({ top, dispatch, onProtect }: Props) {
  const { t } = useTranslation();
  const allTicked = top.files.length > 0 && top.files.every((f) => top.selection.has(f.path));
  return (
    <div className="dg-list" data-testid="dg-top">
      <div className="dg-row">
        <label className="org-check">
          <input type="checkbox" checked={allTicked} onChange={() => dispatch({ type: 'tickAllTop', on: !allTicked })} data-testid="dg-top-all" />
          {t('diskGuard.topFilesResult', { count: top.files.length })}
        </label>
        {top.selection.size > 0 && (
          <button type="button" className="btn btn-danger" disabled={top.bulkDeleting} onClick={() => dispatch({ type: 'pending', pending: { kind: 'bulk' } })} data-testid="dg-top-bulk">
            {top.bulkDeleting ? (
              <>
                <Spinner tone="current" />
                {t('cleanEngine.deleting')}
              </>
            ) : (
              '🗑️ ' + t('diskGuard.deleteSelectedFiles', { count: top.selection.size }) + ' · ' + formatSize(selectedSize(top))
            )}
          </button>
        )}
      </div>
      {top.files.map((f, i) => {
        const busy = top.deleting.has(f.path) || top.bulkDeleting;
        return (
          <div key={f.path} className="dg-file dg-top-file" data-testid="dg-top-row" data-path={f.path}>
            <input type="checkbox" checked={top.selection.has(f.path)} disabled={busy} onChange={() => dispatch({ type: 'toggleTop', path: f.path })} aria-label={f.name} />
            <span className="text-adaptive-muted">{i + 1}</span>
            <div className="dg-file-names">
              <div className="dg-cut" title={f.name}>
                {f.name}
              </div>
              <div className="dg-file-path dg-cut text-adaptive-muted" title={f.path}>
                {f.path}
              </div>
              {top.rowErrors.has(f.path) && (
                <RowReason testId="dg-top-error">{top.rowErrors.get(f.path)}</RowReason>
              )}
            </div>
            <span className="text-adaptive-muted dg-top-size">{top.deleting.has(f.path) ? '...' : formatSize(f.size)}</span>
            <button
              type="button"
              className="btn-icon"
              disabled={busy}
              onClick={() => invoke('reveal_in_explorer', { path: f.path }).catch((e) => dispatch({ type: 'alert', text: String(e) }))}
            >
              {t('common.folder')}
            </button>
            <button type="button" className="btn-icon" disabled={busy} title={t('diskGuard.protectFile')} onClick={() => onProtect(f.path)} data-testid="dg-protect">
              {t('common.protect')}
            </button>
            <button
              type="button"
              className="btn-icon"
              disabled={busy}
              title={t('diskGuard.deleteFile')}
              onClick={() => dispatch({ type: 'pending', pending: { kind: 'one', path: f.path } })}
              data-testid="dg-delete"
            >
              {t('common.delete')}
            </button>
          </div>
        );
      })}
    </div>
  );
}
