import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { invoke } from '../../shell';
import type { ProgressEvent } from '../../store/tasks';
import { formatSize } from '../../store/tasks';
import { percent, stageText, type ExecuteReport } from './organizerModel';
import { canUndo } from './reportModel';

interface Props {
  progress: ProgressEvent | undefined;
  showProgress: boolean;
  background: boolean;
  report: ExecuteReport | null;
  undoing: boolean;
  onUndo(): Promise<unknown> | null;
  onClose(): void;
}

// A run's progress (of this mount, or followed in the background) and its report with Undo,
// which stays until it is undone or closed, or a new scan or run starts.
export default function RunPanel({ progress, showProgress, background, report, undoing, onUndo, onClose }: Props) {
  const { t, i18n } = useTranslation();
  return (
    <>
      {showProgress && (
        <div className="org-progress" data-testid="org-progress">
          <div className="org-progress-line">
            <span data-testid="org-stage">{progress ? stageText(progress.stage, i18n.language) : t('fileOrganizer.executing')}</span>
            <span>{(progress?.processed_files ?? 0) + ' / ' + (progress?.total_files ?? 0)}</span>
            <span className="text-adaptive-muted">
              {formatSize(progress?.processed_bytes ?? 0) + ' / ' + formatSize(progress?.total_bytes ?? 0)}
            </span>
          </div>
          <div className="org-bar">
            <div className="org-bar-fill" style={{ width: percent(progress?.processed_files ?? 0, progress?.total_files ?? 0) + '%' }} />
          </div>
        </div>
      )}
      {background && (
        <div className="org-background text-adaptive-secondary" data-testid="org-background">
          {t('fileOrganizer.taskRunningInBackground') + ' ' + (progress?.processed_files ?? 0) + ' / ' + (progress?.total_files ?? 0)}
        </div>
      )}

      {report && (
        <div className="org-report" data-testid="org-report">
          <div className="org-report-head">
            <div className="org-report-title text-success">{'✓ ' + t('fileOrganizer.stage_done')}</div>
            <button type="button" className="btn-icon" disabled={undoing} onClick={onClose} aria-label={t('common.close')} data-testid="org-report-close">
              ✕
            </button>
          </div>
          <div data-testid="org-report-moved">{t('fileOrganizer.reportMoved', { count: report.moved })}</div>
          <div>{t('fileOrganizer.reportSkipped', { count: report.skipped })}</div>
          {(report.errors?.length ?? 0) > 0 && <div className="text-error">{t('fileOrganizer.reportErrors', { count: report.errors.length })}</div>}
          <div className="org-row">
            <span className="text-adaptive-muted">{t('fileOrganizer.reportOutputPath')}</span>
            <span className="org-mono" data-testid="org-report-output">
              {report.output_path}
            </span>
            <button type="button" className="btn" onClick={() => invoke('reveal_in_explorer', { path: report.output_path }).catch(() => {})}>
              {t('fileOrganizer.openOutputFolder')}
            </button>
            {canUndo(report) && (
              <BusyButton className="btn" disabled={undoing} onPress={onUndo} busy={undoing} busyContent={t('fileOrganizer.undoing')} data-testid="org-undo">
                {t('fileOrganizer.undo')}
              </BusyButton>
            )}
          </div>
          {(report.errors ?? []).map((e, i) => (
            <div key={i} className="org-report-error text-error">
              {e}
            </div>
          ))}
        </div>
      )}
    </>
  );
}
