// The cold-file tab: files not opened for a number of days in the listed folders, deleted one by
// one after the page's question or migrated into an archive folder as a followed task.

import { useCallback, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useDeletePolicy } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import type { PathInputHandle } from '../../components/PathInput';
import { splitLines } from '../../components/paths';
import { confirm, invoke } from '../../shell';
import { useTask } from '../../store/useTask';
import { AlertLine, ProgressBlock } from '../diskguard/shared';
import ColdList from './ColdList';
import { COLD_SCAN, lines, readDays, TAB_KEYS, tabBook, VIEW } from './cleanModel';
import { coldReducer, initialCold, selectedFiles, selectedSeen, skippedFiles, unexplained, type ColdResult, type MigrateReport } from './coldModel';
import { ReportPanel } from './parts';
import ScanFields from './ScanFields';
import { useFolderScan } from './useFolderScan';

const COLD_BOOK = tabBook(TAB_KEYS.cold);

export default function ColdTab() {
  const { t } = useTranslation();
  const { hint } = useDeletePolicy();
  const source = useRef<PathInputHandle>(null);
  const [state, dispatch] = useReducer(coldReducer, initialCold);
  const { scanning, result, report } = state;
  // The migration, followed to its "done" and re-attached after a remount.
  const task = useTask({ view: VIEW, key: TAB_KEYS.cold, book: COLD_BOOK });
  const { running: migrating, attached, progress } = task;
  const busy = scanning || task.busy;
  // Shown from the start of a migration until its "done" or its failure.
  const showProgress = state.showProgress && progress?.stage !== 'done';
  const folderScan = useFolderScan();

  const scan = () => {
    dispatch({ type: 'alert', text: '' });
    const request = { days_threshold: state.days, include_subdirs: state.subdirs, exclude_dirs: lines(state.exclude) };
    void folderScan.run<Partial<ColdResult>>({
      folders: splitLines(source.current?.getText() ?? ''),
      noFolderText: t('diskGuard.selectDirectoryFirst'),
      call: (path) => invoke('diskguard_scan_cold', { request: { path, ...request } }),
      begin: () => dispatch({ type: 'scanStart' }),
      done: (answers) => dispatch({ type: 'scanResult', answers }),
      fail: (text) => dispatch({ type: 'alert', text }),
      end: () => dispatch({ type: 'scanEnd' }),
    });
  };

  // The back-end call runs to its end; its answer is dropped.
  const cancelScan = () => {
    folderScan.cancel();
    dispatch({ type: 'scanEnd' });
  };

  const hintRef = useRef(hint);
  hintRef.current = hint;
  const deleteOne = useCallback(
    async (path: string, seen?: unknown) => {
      if (!(await confirm(t('diskGuard.deleteFile') + '?\n' + path + '\n\n' + hintRef.current))) return;
      try {
        await invoke('delete_path', { path, scanned: true, seen: seen ?? null });
        dispatch({ type: 'deleted', path });
      } catch (e) {
        dispatch({ type: 'deleteFailed', path, text: String(e) });
      }
    },
    [t],
  );

  const migrate = async () => {
    dispatch({ type: 'alert', text: '' });
    const files = selectedFiles(state);
    const seen = selectedSeen(state);
    if (files.length === 0) return dispatch({ type: 'alert', text: t('diskGuard.noFilesToMigrate') });
    if (state.archive.trim() === '') return dispatch({ type: 'alert', text: t('diskGuard.selectArchiveFirst') });
    const started = task.start(t('diskGuard.migrating'), (taskId) => {
      dispatch({ type: 'migrateStart' });
      return invoke<MigrateReport>('diskguard_migrate_cold', { request: { files, seen, archive_path: state.archive, task_id: taskId } });
    });
    const outcome = await started;
    if (outcome?.status === 'ok') dispatch({ type: 'migrateAnswer', report: outcome.value, sent: files });
    else if (outcome?.status === 'error') dispatch({ type: 'migrateFailed', text: String(outcome.error) });
  };

  return (
    <div className="ce-tab" data-testid="ce-cold">
      <AlertLine message={state.alert} onClose={() => dispatch({ type: 'alert', text: '' })} />
      <ScanFields spec={COLD_SCAN} source={source} state={state} dispatch={dispatch} busy={busy} onScan={scan} onCancel={cancelScan}>
        <label className="ce-check">
          {t('diskGuard.daysThreshold')}
          <input
            type="number"
            min={1}
            max={3650}
            className="ce-number"
            value={state.days}
            disabled={busy}
            onChange={(e) => dispatch({ type: 'days', value: readDays(e.target.value) })}
            data-testid="cold-days"
          />
          {t('diskGuard.days')}
        </label>
      </ScanFields>

      {!result && !scanning && <EmptyState icon="🧊" title={t('diskGuard.beforeScanColdTitle')} hint={t('diskGuard.beforeScanColdHint')} compact />}
      <ColdList state={state} busy={busy} migrating={migrating} dispatch={dispatch} onDelete={deleteOne} onMigrate={migrate} />

      <ProgressBlock show={showProgress || migrating} event={progress ?? null} prefix="diskGuard" />
      {attached && !showProgress && (
        <div className="text-adaptive-secondary" data-testid="cold-background">
          {t('diskGuard.migrating') + ' ' + (progress?.processed_files ?? 0) + ' / ' + (progress?.total_files ?? 0)}
        </div>
      )}

      {report && (
        <ReportPanel
          testId="cold-report"
          done={t('diskGuard.migrationDone')}
          nothing={t('diskGuard.nothingMigrated')}
          succeeded={report.migrated ?? 0}
          problems={(report.skipped ?? 0) + (report.errors?.length ?? 0)}
          figures={[t('diskGuard.migrated', { count: report.migrated }), t('diskGuard.skipped', { count: report.skipped })]}
          reasons={skippedFiles(report).map((f) => ({ path: f.path, text: f.reason ?? f.error ?? '' }))}
          errors={unexplained(report)}
          errorsText={(count) => t('diskGuard.errors', { count })}
        />
      )}
    </div>
  );
}
