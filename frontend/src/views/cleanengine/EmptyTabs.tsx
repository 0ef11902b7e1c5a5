// The empty-files and empty-folders tabs: scans of the listed folders in turn, a ticked list,
// single and bulk deletion after a confirmation.

import { useCallback, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { DeletePolicyBadge, useDeletePolicy } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import type { PathInputHandle } from '../../components/PathInput';
import { splitLines } from '../../components/paths';
import { invoke } from '../../shell';
import { useTask } from '../../store/useTask';
import { lines, TAB_KEYS, tabBook, VIEW } from './cleanModel';
import EmptyList from './EmptyList';
import { EMPTY_DIRS, EMPTY_FILES, emptyReducer, initialEmpty, selectedItems, type DeleteReport, type EmptyKind, type Item } from './emptyModel';
import { CleanAlert, CleanConfirm, CleanProgress, CleanReport } from './parts';
import ScanFields from './ScanFields';
import { useFolderScan } from './useFolderScan';

const FILES_BOOK = tabBook(TAB_KEYS.empty);
const DIRS_BOOK = tabBook();

function EmptyItemsTab({ kind }: { kind: EmptyKind }) {
  const { t } = useTranslation();
  const { toTrash } = useDeletePolicy();
  const source = useRef<PathInputHandle>(null);
  const [state, dispatch] = useReducer(emptyReducer, initialEmpty);
  const { result, selection, scanning, report } = state;
  // The deletion: the empty-files tab follows it to its "done" and re-attaches it after a remount;
  // the empty-folder tab's ends with its answer.
  const task = useTask(
    kind.follows
      ? { view: VIEW, key: TAB_KEYS.empty, prefix: kind.idPrefix, book: FILES_BOOK }
      : { view: VIEW, key: TAB_KEYS.emptyDirs, prefix: kind.idPrefix, endOn: 'answer', book: DIRS_BOOK },
  );
  const deleting = task.running;
  const busy = scanning || task.busy;
  const record = task.progress;
  const folderScan = useFolderScan();

  // Not awaited: after Cancel the button starts a new scan at once (the scan guards itself).
  const scan = () => {
    void folderScan.run({
      folders: splitLines(source.current?.getText() ?? ''),
      noFolderText: t('cleanEngine.selectDirectoryFirst'),
      call: (path) => invoke(kind.scanCommand, { request: { path, exclude_paths: lines(state.exclude), recursive: state.subdirs } }),
      begin: () => dispatch({ type: 'scanStart' }),
      done: (answers) => dispatch({ type: 'scanResult', items: answers.flatMap(kind.pick) }),
      fail: (text) => dispatch({ type: 'alert', text }),
      end: () => dispatch({ type: 'scanEnd' }),
    });
  };

  const cancelScan = () => {
    folderScan.cancel();
    dispatch({ type: 'scanEnd' });
  };

  const deleteOne = useCallback(
    (item: Item) =>
      dispatch({
        type: 'ask',
        pending: {
          message: t(kind.keys.confirmOne),
          detail: item.name + '\n' + item.path,
          action: async () => {
            try {
              await invoke(kind.deleteOneCommand, { path: item.path });
              dispatch({ type: 'removed', paths: [item.path] });
            } catch (e) {
              dispatch({ type: 'rowFailed', path: item.path, text: String(e) });
            }
          },
        },
      }),
    [t, kind],
  );

  // One deletion per confirmation, however often its button is pressed (the task starts once).
  const execute = async (chosen: string[]) => {
    dispatch({ type: 'deleteStart' });
    const outcome = await task.start(t('cleanEngine.deleting'), (taskId) => invoke<DeleteReport>(kind.executeCommand, { request: { files: chosen, task_id: taskId } }));
    if (outcome?.status === 'ok') dispatch({ type: 'deleteAnswer', report: outcome.value, paths: chosen });
    else if (outcome?.status === 'error') dispatch({ type: 'alert', text: String(outcome.error) });
  };

  const deleteSelected = () => {
    const chosen = selectedItems(state);
    if (!result) return;
    if (chosen.length === 0) return dispatch({ type: 'alert', text: t('cleanEngine.noFilesSelected') });
    dispatch({ type: 'ask', pending: { message: t(kind.keys.confirmMany, { count: chosen.length }), detail: kind.detail(chosen), action: () => execute(chosen) } });
  };

  const showProgress = kind.follows && task.busy;
  return (
    <div className="ce-tab" data-testid={kind.testId}>
      <CleanAlert message={state.alert} onClose={() => dispatch({ type: 'alert', text: '' })} />
      <ScanFields spec={kind.scan} source={source} state={state} dispatch={dispatch} busy={busy} onScan={scan} onCancel={cancelScan} />
      {task.attached && (
        <div className="text-adaptive-secondary" data-testid="ce-background">
          {t('cleanEngine.taskRunningInBackground', { defaultValue: 'Task is running in background...' }) +
            ' ' +
            (record?.processed_files ?? 0) +
            ' / ' +
            (record?.total_files ?? 0)}
        </div>
      )}
      {showProgress && <CleanProgress event={record ?? null} />}
      {!result && !scanning && <EmptyState icon={kind.icon} title={t(kind.keys.beforeTitle)} hint={t(kind.keys.beforeHint)} compact />}
      {result && (
        <div className="dg-panel" data-testid="ce-result">
          <div className="dg-row">
            <span className="dg-card-name">{t(kind.keys.resultTitle)}</span>
            <span data-testid="ce-count">{result.total_count + ' ' + t(kind.keys.found)}</span>
          </div>
          {result.items.length === 0 ? (
            <EmptyState title={t(kind.keys.none)} hint={t(kind.keys.noneHint)} compact />
          ) : (
            <>
              <EmptyList items={result.items} selection={selection} errors={state.rowErrors} busy={busy} folders={kind.folders} dispatch={dispatch} onDelete={deleteOne} />
              <DeletePolicyBadge />
              <div>
                <BusyButton className="btn btn-danger" disabled={busy || selection.size === 0} data-testid="ce-delete-selected" onPress={deleteSelected} busy={deleting} busyContent={t('cleanEngine.deleting')} spinner>
                    {t(kind.keys.deleteSelected, { count: selection.size })}
                </BusyButton>
              </div>
            </>
          )}
        </div>
      )}
      {report && <CleanReport done={t('cleanEngine.deletionDone')} succeeded={report.deleted ?? 0} count={t('cleanEngine.deleted', { count: report.deleted ?? 0 })} errors={report.errors} />}
      <CleanConfirm pending={state.pending} onClose={() => dispatch({ type: 'ask', pending: null })} destructive={!toTrash} />
    </div>
  );
}

export const EmptyFilesTab = () => <EmptyItemsTab kind={EMPTY_FILES} />;
export const EmptyDirsTab = () => <EmptyItemsTab kind={EMPTY_DIRS} />;
