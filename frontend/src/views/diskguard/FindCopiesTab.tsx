// The find-copies tab: one seed file (dropped, browsed) and the folders to search; identical or
// similar copies are listed and the ticked ones deleted (asked first when the Trash is off).

import { useCallback, useEffect, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { useDeletePolicy } from '../../components/deletePolicy';
import type { PathInputHandle } from '../../components/PathInput';
import { splitLines } from '../../components/paths';
import { k } from '../../i18n/keys';
import { invoke, onFileDrop, openDialog } from '../../shell';
import { holdSubscription, useEvent } from '../../store/subscription';
import { makeTaskId, type ProgressEvent } from '../../store/tasks';
import { useAlive } from '../../store/useCommand';
import { findCopiesError, thresholdValid } from './diskGuardModel';
import { CopiesList, ModePanel, SearchPanel, SeedPanel } from './FindCopiesPanels';
import { copiesOf, findCopiesReducer, findRequest, initialFindCopies, type CopiesReport, type CopyEntry } from './findCopiesModel';
import { AlertLine, allowDeletion, ProgressBlock, useRunGuard } from './shared';

interface PathInfo {
  exists: boolean;
  canonical?: string | null;
  is_file?: boolean;
  size?: number | null;
  extension?: string | null;
  modified?: number | null;
}

const FIND_COPIES = ['diskGuard', 'findCopies'];

export default function FindCopiesTab() {
  const { t, i18n } = useTranslation();
  const { hint } = useDeletePolicy();
  const [state, dispatch] = useReducer(findCopiesReducer, initialFindCopies);
  const { seed, scanning, deleting, results } = state;
  const dirsInput = useRef<PathInputHandle>(null);
  // The scan under way, for the listener and for a cancel when the tab is left.
  const taskRef = useRef<string | null>(null);
  const mounted = useAlive();
  const resolveSeq = useRef(0);
  const busy = scanning || deleting;
  const busyRef = useRef(busy);
  busyRef.current = busy;
  // One scan and one deletion at a time (the find button stays usable during a deletion).
  const oneScan = useRunGuard();
  const oneDelete = useRunGuard();

  useEffect(() => {
    return () => {
      // Leaving with a scan under way cancels it, without waiting.
      if (taskRef.current) invoke('cancel_task', { taskId: taskRef.current }).catch(() => {});
    };
  }, []);

  useEvent<ProgressEvent>('progress_event', (event) => {
    if (event && taskRef.current && event.task_id === taskRef.current) dispatch({ type: 'progress', event });
  });

  const resolveSeed = useCallback(
    async (candidate: string) => {
      const seq = ++resolveSeq.current;
      dispatch({ type: 'resolving', on: true });
      const fail = (key: string) => dispatch({ type: 'seed', seed: null, alert: t(key) });
      try {
        const info = await invoke<PathInfo>('check_path_info', { path: candidate });
        if (seq !== resolveSeq.current) return;
        if (!info || !info.exists || !info.canonical) fail(k('diskGuard.findCopies.error.seedFileNotFound'));
        else if (!info.is_file) fail(k('diskGuard.findCopies.seedMustBeFile'));
        else dispatch({ type: 'seed', seed: { path: info.canonical, size: info.size ?? 0, ext: info.extension ?? '', modified: info.modified ?? 0 } });
      } catch {
        if (seq === resolveSeq.current) fail(k('diskGuard.findCopies.error.seedFileNotFound'));
      } finally {
        if (seq === resolveSeq.current) dispatch({ type: 'resolving', on: false });
      }
    },
    [t],
  );

  // Files dropped on the window while this tab is shown: the first becomes the seed.
  useEffect(
    () =>
      holdSubscription(
        onFileDrop((paths) => {
          if (!mounted.current || busyRef.current || paths.length === 0) return;
          dispatch({ type: 'dragOver', on: false });
          dispatch({ type: 'alert', text: '' });
          resolveSeed(paths[0]).then(() => {
            if (paths.length > 1 && mounted.current) dispatch({ type: 'alert', text: t('diskGuard.findCopies.onlyOneSeedAllowed') });
          });
        }),
      ),
    [resolveSeed, t],
  );

  const browseSeed = async () => {
    try {
      const picked = await openDialog({ directory: false });
      if (typeof picked === 'string' && picked !== '') {
        dispatch({ type: 'alert', text: '' });
        await resolveSeed(picked);
      }
    } catch (e) {
      dispatch({ type: 'alert', text: String(e) });
    }
  };

  const valid = thresholdValid(state.mode, state.threshold);

  const scan = oneScan(async () => {
    if (!seed || !valid) return;
    // What was typed counts, even within the change callback's delay.
    const searchDirs = dirsInput.current ? splitLines(dirsInput.current.getText()) : state.dirs;
    dispatch({ type: 'dirs', dirs: searchDirs });
    if (searchDirs.length === 0) return dispatch({ type: 'alert', text: t('diskGuard.findCopies.noSearchDirsSelected') });
    const id = makeTaskId('task_');
    taskRef.current = id;
    dispatch({ type: 'scanStart', taskId: id });
    try {
      const answer = await invoke<{ entries: CopyEntry[] }>('diskguard_find_copies_of_file', { request: findRequest(state, seed.path, searchDirs, id) });
      dispatch({ type: 'scanAnswer', taskId: id, entries: Array.isArray(answer?.entries) ? answer.entries : [] });
    } catch (e) {
      dispatch({ type: 'scanFailed', taskId: id, text: findCopiesError(String(e), i18n.language) });
    } finally {
      if (taskRef.current === id) taskRef.current = null;
      dispatch({ type: 'scanEnd', taskId: id });
    }
  });

  const cancel = () => {
    if (state.taskId) invoke('cancel_task', { taskId: state.taskId }).catch(() => {});
  };

  const bulkDelete = oneDelete(async () => {
    if (!seed) return;
    const targets = [...state.selected];
    if (targets.includes(seed.path)) return dispatch({ type: 'alert', text: t('diskGuard.findCopies.cannotDeleteSeed') });
    if (!(await allowDeletion(targets)) || !mounted.current) return;
    dispatch({ type: 'deleteStart' });
    try {
      const answer = await invoke<CopiesReport>('diskguard_find_copies_delete', {
        request: { seed_path: seed.path, allowed_paths: copiesOf(state).map((e) => e.path), targets, task_id: makeTaskId('task_') },
      });
      dispatch({ type: 'deleteAnswer', report: answer, targets });
    } catch (e) {
      dispatch({ type: 'alert', text: findCopiesError(String(e), i18n.language) });
    } finally {
      dispatch({ type: 'deleteEnd' });
    }
  });

  return (
    <div className="dg-tab-body" data-testid="dg-findcopies">
      <AlertLine message={state.alert} onClose={() => dispatch({ type: 'alert', text: '' })} />
      <SeedPanel state={state} busy={busy} dispatch={dispatch} onBrowse={browseSeed} />
      <SearchPanel state={state} busy={busy} dispatch={dispatch} dirsInput={dirsInput} />
      <ModePanel state={state} busy={busy} dispatch={dispatch} />

      <div className="dg-row">
        <BusyButton className="btn btn-primary" disabled={scanning || !seed || !valid} onPress={scan} busy={scanning} busyContent={t('diskGuard.findCopies.scanInProgress')} spinner data-testid="dg-find">
          {results ? t('diskGuard.findCopies.rescan') : t('diskGuard.findCopies.startScan')}
        </BusyButton>
        {scanning && (
          <button type="button" className="btn" onClick={cancel} data-testid="dg-find-cancel">
            {t('diskGuard.findCopies.cancelScan')}
          </button>
        )}
      </div>
      <ProgressBlock show={scanning} event={state.progress} prefix={FIND_COPIES} />

      <CopiesList state={state} busy={busy} dispatch={dispatch} hint={hint} onDelete={bulkDelete} />
    </div>
  );
}
