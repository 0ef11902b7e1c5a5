// The duplicate tab: groups of files with one content in the listed folders; each group keeps one
// file (its first unless another is chosen) and the others are deleted without a question of the
// tab's own (only the permanent-delete one when the Trash is off). Every delete, a row's too,
// leaves a copy only while another member of its group still holds the same bytes.

import { useCallback, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import EmptyState from '../../components/EmptyState';
import type { PathInputHandle } from '../../components/PathInput';
import { splitLines } from '../../components/paths';
import { invoke } from '../../shell';
import { useEvent } from '../../store/subscription';
import { makeTaskId, makeTimedTaskId, type ProgressEvent } from '../../store/tasks';
import { useAlive } from '../../store/useCommand';
import { AlertLine, allowDeletion, ProgressBlock, useRunGuard } from '../diskguard/shared';
import { DUPLICATES_SCAN, isCancelText, lines, shortSize, TAB_KEYS, tabBook, withKeptFirst, type DuplicateGroup } from './cleanModel';
import DuplicateGroups from './DuplicateGroups';
import { duplicatesReducer, initialDuplicates, keptOf, surplus, type DeleteReport } from './duplicatesModel';
import { ReportPanel } from './parts';
import ScanFields from './ScanFields';

const DUP_BOOK = tabBook(TAB_KEYS.duplicates);

export default function DuplicatesTab() {
  const { t } = useTranslation();
  const source = useRef<PathInputHandle>(null);
  const [state, dispatch] = useReducer(duplicatesReducer, initialDuplicates);
  const { scanning, deleting, result, report } = state;
  // The handlers below read the latest state through this ref (the rows keep their callbacks).
  const latest = useRef(state);
  latest.current = state;
  const taskRef = useRef('');
  const mounted = useAlive();
  const busy = scanning || deleting;
  const guarded = useRunGuard();

  useEvent<ProgressEvent>('progress_event', (event) => {
    const id = taskRef.current;
    if (!event || !id || !(event.task_id === id || event.task_id.startsWith(id))) return;
    dispatch({ type: 'progress', event });
  });

  // The tab's own bookkeeping, not the shared task hook's: a scan and a deletion have ids of two
  // forms, progress events of a scan may carry ids that only start with its id, and a remount does
  // not re-attach to a running scan.
  const start = (id: string, description: string) => {
    taskRef.current = id;
    DUP_BOOK.begin(id, description);
  };
  const end = (id: string) => DUP_BOOK.end(id);

  const scan = guarded(async () => {
    const folders = splitLines(source.current?.getText() ?? '');
    if (folders.length === 0) return dispatch({ type: 'alert', text: t('diskGuard.selectDirectoryFirst') });
    const id = makeTimedTaskId('dup_scan_');
    dispatch({ type: 'scanStart' });
    start(id, t('diskGuard.scanning'));
    const { exclude, subdirs } = latest.current;
    try {
      const answer = await invoke<{ groups: DuplicateGroup[]; total_wasted: number; cancelled?: boolean }>('diskguard_scan_duplicates', {
        request: { path: folders[0], paths: folders, include_subdirs: subdirs, exclude_dirs: lines(exclude), task_id: id },
      });
      const groups = Array.isArray(answer?.groups) ? answer.groups : [];
      const cancelledText = answer?.cancelled ? t('diskGuard.scanCancelled', { count: groups.length }) : null;
      dispatch({ type: 'scanAnswer', groups, totalWasted: answer?.total_wasted, cancelledText });
    } catch (e) {
      const text = String(e);
      if (!isCancelText(text)) dispatch({ type: 'alert', text });
    } finally {
      end(id);
      dispatch({ type: 'scanEnd' });
    }
  });

  const cancel = () => {
    if (taskRef.current) invoke('cancel_task', { taskId: taskRef.current }).catch(() => {});
  };

  // Sends the groups, each with its kept file first (the back-end keeps the first file of a group).
  const runDelete = async (groups: DuplicateGroup[], asReport: boolean) => {
    const sent = surplus(latest.current, groups);
    const id = makeTaskId('task_');
    dispatch({ type: 'deleteStart', asReport });
    start(id, t('diskGuard.deleting'));
    try {
      const answer = await invoke<DeleteReport>('diskguard_delete_duplicates', {
        request: { groups: groups.map((g) => withKeptFirst(g, keptOf(latest.current, g))), task_id: id },
      });
      dispatch({ type: 'deleteAnswer', sent, answer, asReport });
    } catch (e) {
      dispatch({ type: 'alert', text: String(e) });
    } finally {
      end(id);
      dispatch({ type: 'deleteEnd' });
    }
  };

  // The rows keep these callbacks: they read the state of the moment through `latest`.
  const deleteGroup = useCallback(
    guarded(async (group: DuplicateGroup) => {
      const doomed = surplus(latest.current, [group]);
      if (doomed.length === 0) return;
      if (!(await allowDeletion(doomed)) || !mounted.current) return;
      await runDelete([group], false);
    }),
    [t],
  );

  // A row's Delete is a duplicate's delete: the back-end checks, right before the copy goes, that
  // another member of its group still holds its bytes, and deletes only the file the scan saw.
  const deleteFile = useCallback(
    guarded(async (group: DuplicateGroup, path: string) => {
      if (!(await allowDeletion([path])) || !mounted.current) return;
      const id = makeTaskId('task_');
      dispatch({ type: 'deleteStart', asReport: false });
      start(id, t('diskGuard.deleting'));
      try {
        const answer = await invoke<DeleteReport>('diskguard_delete_duplicate', {
          request: { group: withKeptFirst(group, keptOf(latest.current, group)), path, task_id: id },
        });
        dispatch({ type: 'deleteAnswer', sent: [path], answer, asReport: false });
      } catch (e) {
        dispatch({ type: 'fileFailed', path, text: String(e) });
      } finally {
        end(id);
        dispatch({ type: 'deleteEnd' });
      }
    }),
    [t],
  );

  const deleteSelected = guarded(async () => {
    if (!result) return;
    const chosen = result.groups.filter((g) => state.selected.has(g.hash));
    if (chosen.length === 0) return;
    if (!(await allowDeletion(surplus(state, chosen))) || !mounted.current) return;
    await runDelete(chosen, true);
  });

  const deleteAll = guarded(async () => {
    if (!result || result.groups.length === 0) return dispatch({ type: 'alert', text: t('diskGuard.noDuplicatesToDelete') });
    const all = result.groups;
    if (!(await allowDeletion(surplus(state, all))) || !mounted.current) return;
    await runDelete(all, true);
  });

  return (
    <div className="ce-tab" data-testid="ce-duplicates">
      <AlertLine message={state.alert} onClose={() => dispatch({ type: 'alert', text: '' })} />
      <ScanFields spec={DUPLICATES_SCAN} source={source} state={state} dispatch={dispatch} busy={busy} onScan={scan} onCancel={cancel} />
      <ProgressBlock show={state.showProgress || deleting} event={state.progress} prefix="diskGuard" />

      {!result && !scanning && !report && <EmptyState icon="👯" title={t('diskGuard.beforeScanDupTitle')} hint={t('diskGuard.beforeScanDupHint')} compact />}
      <DuplicateGroups
        state={state}
        busy={busy}
        dispatch={dispatch}
        onDeleteGroup={deleteGroup}
        onDeleteFile={deleteFile}
        onDeleteSelected={deleteSelected}
        onDeleteAll={deleteAll}
      />

      {report && (
        <ReportPanel
          testId="dup-report"
          done={t('diskGuard.deletionDone')}
          nothing={t('diskGuard.nothingDeleted')}
          succeeded={report.deleted ?? 0}
          problems={report.errors?.length ?? 0}
          figures={[t('diskGuard.deleted', { count: report.deleted }), t('diskGuard.freed', { size: shortSize(report.freed_bytes) })]}
          errors={report.errors}
          errorsText={(count) => t('diskGuard.errors', { count })}
          errorsListed={0}
        />
      )}
    </div>
  );
}
