// The cold-file tab's result: its figures, the filter, the select-all of the visible rows, one row
// a file, the archive folder and the migrate button.

import { memo, useMemo, type Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { RowReason } from '../../components/ListRow';
import BusyButton from '../../components/BusyButton';
import EmptyState from '../../components/EmptyState';
import { FolderRow, OpenButtons } from '../diskguard/shared';
import { shortSize } from './cleanModel';
import { visibleFiles, type ColdAction, type ColdFile, type ColdState } from './coldModel';

interface RowProps {
  file: ColdFile;
  error: string | undefined;
  checked: boolean;
  disabled: boolean;
  dispatch: Dispatch<ColdAction>;
  // The row's path and what the scan saw of it.
  onDelete(path: string, seen?: unknown): void;
}

const ColdRow = memo(function ColdRow({ file, error, checked, disabled, dispatch, onDelete }: RowProps) {
  const { t } = useTranslation();
  const path = file.info.path;
  return (
    <div className="dg-file" data-testid="cold-row" data-path={path}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={() => dispatch({ type: 'toggle', path })} aria-label={file.info.name} />
      <div className="dg-file-names">
        <div>{file.info.name}</div>
        <div className="dg-file-path text-adaptive-muted">{path}</div>
        {error !== undefined && (
          <RowReason testId="cold-row-error">{error}</RowReason>
        )}
      </div>
      <span className="text-adaptive-muted">{shortSize(file.info.size)}</span>
      <span className="text-adaptive-muted">{file.days_since_access + ' ' + t('diskGuard.daysAgo')}</span>
      <OpenButtons path={path} onError={(text) => dispatch({ type: 'alert', text })} />
      <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDelete(path, file.seen)}>
        {t('common.delete')}
      </button>
    </div>
  );
});

interface Props {
  state: ColdState;
  busy: boolean;
  migrating: boolean;
  dispatch: Dispatch<ColdAction>;
  // The row's path and what the scan saw of it.
  onDelete(path: string, seen?: unknown): void;
  onMigrate(): void;
}

export default function ColdList({ state, busy, migrating, dispatch, onDelete, onMigrate }: Props) {
  const { t } = useTranslation();
  const { result, filter, selection, archive } = state;
  const visible = useMemo(() => visibleFiles(result, filter), [result, filter]);
  if (!result) return null;
  const allVisible = visible.length > 0 && visible.every((f) => selection.has(f.info.path));
  return (
    <div className="dg-panel" data-testid="cold-result">
      <div className="dg-row">
        <span className="dg-card-name">{t('diskGuard.coldFilesResult')}</span>
        <span data-testid="cold-count">{result.files.length + ' ' + t('diskGuard.filesFound')}</span>
        <span className="text-adaptive-muted">{shortSize(result.total_size)}</span>
      </div>
      {result.files.length === 0 ? (
        <EmptyState title={t('diskGuard.noColdFiles')} hint={t('diskGuard.noColdFilesHint')} compact />
      ) : (
        <>
          <div className="dg-row">
            <input type="text" value={filter} placeholder={t('diskGuard.filterPlaceholder')} onChange={(e) => dispatch({ type: 'filter', value: e.target.value })} data-testid="cold-filter" />
            {filter !== '' && (
              <button type="button" className="btn-icon" onClick={() => dispatch({ type: 'filter', value: '' })} aria-label={t('common.close')}>
                ✕
              </button>
            )}
            <label className="ce-check">
              <input
                type="checkbox"
                checked={allVisible}
                disabled={busy}
                onChange={() => dispatch({ type: 'toggleVisible', paths: visible.map((f) => f.info.path), on: !allVisible })}
                data-testid="cold-select-all"
              />
              <span data-testid="cold-selected">{t('diskGuard.selectAll') + ' (' + selection.size + '/' + result.files.length + ')'}</span>
            </label>
          </div>
          <div className="dg-list">
            {visible.map((f) => (
              <ColdRow key={f.info.path} file={f} error={state.rowErrors.get(f.info.path)} checked={selection.has(f.info.path)} disabled={busy} dispatch={dispatch} onDelete={onDelete} />
            ))}
          </div>
          <FolderRow
            label={t('diskGuard.archiveDirectory')}
            value={archive}
            placeholder={t('diskGuard.selectArchiveDirectory')}
            buttonLabel={t('diskGuard.selectDirectory')}
            disabled={busy}
            onChange={(value) => dispatch({ type: 'archive', value })}
            testId="cold-archive"
          />
          <div>
            <BusyButton className="btn btn-primary" disabled={busy} data-testid="cold-migrate" onPress={onMigrate} busy={migrating} busyContent={t('diskGuard.migrating')} spinner>
                {t('diskGuard.migrate') + ' (' + selection.size + ')'}
            </BusyButton>
          </div>
        </>
      )}
    </div>
  );
}
