// The organizer's state and what its controls do: scan, execute (with the target and output
// folder checks before it), undo, the preview's files and the stored profiles. The last report
// and its Undo live in the app store (reportModel.ts): the answers of a run and of an Undo are
// written there, whether the view is still shown or not.

import { useCallback, useEffect, useReducer, useRef } from 'react';
import { flushSync } from 'react-dom';
import { useTranslation } from 'react-i18next';
import type { PathInputHandle } from '../../components/PathInput';
import { checkPathsAreDirectories, parsePathError, splitLines } from '../../components/paths';
import { k } from '../../i18n/keys';
import { invoke, openDialog } from '../../shell';
import { createPressGuard } from '../../components/pressGuard';
import { useKept } from '../../store/kept';
import { useAlive } from '../../store/useCommand';
import { useTask } from '../../store/useTask';
import { reportSlot } from './reportModel';
import {
  buildDimensions,
  buildFilter,
  categoryLabels,
  EMPTY_PREVIEW,
  initialState,
  makeProfile,
  mergePreview,
  organizerReducer,
  outputName,
  parseProfiles,
  saveProfile,
  type Category,
  type ExecuteReport,
  type Profile,
  type ScanPreview,
} from './organizerModel';

export const VIEW = 'organizer';
const PROFILES_KEY = 'organizer_profiles';

export function useOrganizer() {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(organizerReducer, undefined, initialState);
  const source = useRef<PathInputHandle>(null);
  const task = useTask({ view: VIEW });
  const alive = useAlive();
  // A press of a start button (or of a dialog's button that goes on with it) holds this until
  // what it started has ended: a second click that lands before the view shows the first one's
  // work sends nothing, on whichever of the buttons it lands.
  const guard = useRef(createPressGuard());
  const once =
    <A extends unknown[]>(fn: (...args: A) => Promise<void>) =>
    (...args: A) =>
      guard.current.press(() => fn(...args));

  useEffect(() => {
    invoke<string | null>('get_preference', { key: PROFILES_KEY })
      .then((text) => alive.current && dispatch({ type: 'profiles', list: parseProfiles(text) }))
      .catch(() => {});
  }, []);

  const kept = useKept(reportSlot);
  const { report, notice } = kept;
  // A run's or an Undo's message goes to the alert line once, when the view is there to show it.
  useEffect(() => {
    if (!notice) return;
    dispatch({ type: 'alert', alert: notice });
    reportSlot.dispatch({ type: 'noticeShown' });
  }, [notice]);

  const { fields, target, preview, selection } = state;
  const fail = (key: string, params?: Record<string, string>) => dispatch({ type: 'alert', alert: { key, params } });
  const failText = (error: unknown) => dispatch({ type: 'alert', alert: { text: String(error) } });
  const sourcePaths = () => splitLines(source.current?.getText() ?? state.sourceText);

  // ---- scan ----

  const scan = async () => {
    dispatch({ type: 'alert', alert: null });
    const paths = sourcePaths();
    if (paths.length === 0) return fail(k('fileOrganizer.selectDirectoryFirst'));
    const dimensions = buildDimensions(fields);
    if (dimensions.length === 0) return fail(k('fileOrganizer.selectDimensionFirst'));
    const check = await checkPathsAreDirectories(paths);
    if (!check.valid) return fail(check.key, check.params);
    dispatch({ type: 'scanStart' });
    reportSlot.dispatch({ type: 'close' });
    const filter = buildFilter(fields);
    let merged = EMPTY_PREVIEW;
    let current = paths[0];
    try {
      for (const path of paths) {
        current = path;
        const answer = await invoke<ScanPreview>('organize_scan', {
          request: { path, dimensions, recursive: fields.recursive, filter },
        });
        merged = mergePreview(merged, answer);
      }
      if (!alive.current) return;
      dispatch({ type: 'scanDone', preview: merged, dims: dimensions.map((d) => d.dimension_type) });
    } catch (error) {
      if (!alive.current) return;
      const decoded = parsePathError(error, current);
      fail(decoded.key, decoded.params);
    } finally {
      if (alive.current) dispatch({ type: 'scanEnd' });
    }
  };

  // ---- execute ----

  // The run's task ends with its answer or its "done" event, whichever comes first; the report
  // comes only from the answer, which goes to the app store even when the view has been left.
  const run = async (force: boolean) => {
    const paths = sourcePaths();
    const dimensions = buildDimensions(fields);
    const started = task.start(t('fileOrganizer.executing'), (taskId) => {
      dispatch({ type: 'runStart' });
      reportSlot.dispatch({ type: 'runStart', taskId });
      return invoke<ExecuteReport>('organize_execute', {
        request: {
          path: paths[0],
          target_base: target,
          dimensions,
          task_id: taskId,
          recursive: fields.recursive,
          output_folder_name: outputName(fields),
          force_new_with_timestamp: force,
          // Paths go back exactly as the scan listed them: "\" is a legal name character here.
          filter_paths: selection.size > 0 ? [...selection] : null,
          category_labels: categoryLabels(),
          filter: buildFilter(fields),
          preserve_structure: fields.preserveStructure,
          conflict_strategy: fields.conflictStrategy,
        },
      }).then(
        (answer) => {
          // One render shows the report without the preview whose files it moved. A view that
          // was left meanwhile shows no preview; one scanned since shows the files as they are.
          flushSync(() => {
            if (alive.current) dispatch({ type: 'reported', moved: answer?.moved ?? 0 });
            reportSlot.dispatch({ type: 'runReport', taskId, report: answer });
          });
          return answer;
        },
        (error: unknown) => {
          reportSlot.dispatch({ type: 'runFailed', taskId, text: String(error) });
          throw error;
        },
      );
    });
    await started;
  };

  // Steps after the target exists (or will be created): the checks again, then the output folder.
  const continueExecute = async () => {
    const paths = sourcePaths();
    if (paths.length === 0) return fail(k('fileOrganizer.selectDirectoryFirst'));
    if (target.trim() === '') return fail(k('fileOrganizer.selectTargetFirst'));
    if (!preview) return fail(k('fileOrganizer.scanFirst'));
    if (buildDimensions(fields).length === 0) return fail(k('fileOrganizer.selectDimensionFirst'));
    const output = target + '/' + outputName(fields);
    let exists = false;
    try {
      exists = (await invoke<boolean>('check_path_exists', { path: output })) === true;
    } catch {
      exists = false;
    }
    if (!alive.current) return;
    if (exists) dispatch({ type: 'pending', pending: { kind: 'exists', path: output } });
    else await run(false);
  };

  const execute = async () => {
    dispatch({ type: 'alert', alert: null });
    if (target.trim() === '') return fail(k('fileOrganizer.selectTargetFirst'));
    if (preview && preview.total_files === 0) return fail(k('fileOrganizer.noFilesFound'));
    let exists = true;
    try {
      exists = (await invoke<boolean>('check_path_exists', { path: target })) !== false;
    } catch {
      exists = true;
    }
    if (!alive.current) return;
    if (!exists) dispatch({ type: 'pending', pending: { kind: 'create', path: target } });
    else await continueExecute();
  };


  // ---- report and undo ----

  // Its busy state and its answer are kept in the app store too: leaving the view while it runs
  // loses neither.
  const undo = async () => {
    const undoId = reportSlot.get().report?.undo_id;
    if (!undoId || reportSlot.get().undoing !== '') return;
    dispatch({ type: 'alert', alert: null });
    reportSlot.dispatch({ type: 'undoStart', undoId });
    let answer: { restored: number; failed: number } | null;
    try {
      answer = await invoke<{ restored: number; failed: number }>('organize_undo', { undoId });
    } catch (error) {
      reportSlot.dispatch({ type: 'undoFailed', undoId, text: String(error) });
      return;
    }
    flushSync(() => {
      if (alive.current) dispatch({ type: 'undone' });
      reportSlot.dispatch({ type: 'undone', undoId, restored: answer?.restored ?? 0, failed: answer?.failed ?? 0 });
    });
  };
  const closeReport = () => reportSlot.dispatch({ type: 'close' });

  // ---- the preview's files ----

  const toggle = useCallback((path: string) => dispatch({ type: 'toggle', path }), []);
  const toggleGroup = useCallback((category: Category) => dispatch({ type: 'toggleGroup', category }), []);
  const toggleAll = () => dispatch({ type: 'toggleAll' });
  const openFile = useCallback((path: string) => {
    invoke('open_path', { path }).catch((e) => alive.current && dispatch({ type: 'alert', alert: { text: String(e) } }));
  }, []);
  const reveal = useCallback((path: string) => {
    invoke('reveal_in_explorer', { path }).catch((e) => alive.current && dispatch({ type: 'alert', alert: { text: String(e) } }));
  }, []);
  const askDelete = useCallback((path: string) => dispatch({ type: 'pending', pending: { kind: 'delete', path } }), []);

  const deleteFile = async (path: string) => {
    dispatch({ type: 'alert', alert: null });
    try {
      // A row of the scan's result: a link swapped onto its way since the scan is refused.
      await invoke('delete_path', { path, scanned: true });
      if (alive.current) dispatch({ type: 'fileDeleted', path });
    } catch (error) {
      if (alive.current) failText(error);
    }
  };

  const browseTarget = async () => {
    try {
      const picked = await openDialog({ directory: true });
      if (typeof picked === 'string' && picked !== '') {
        dispatch({ type: 'target', text: picked });
        dispatch({ type: 'alert', alert: null });
      }
    } catch (error) {
      failText(error);
    }
  };

  // ---- profiles ----

  const storeProfiles = (list: Profile[]) => {
    dispatch({ type: 'profiles', list });
    invoke('set_preference', { key: PROFILES_KEY, value: JSON.stringify(list) }).catch(() => {});
  };
  const trimmedName = state.profileName.trim();
  const saveCurrent = () => {
    if (trimmedName === '') return;
    storeProfiles(saveProfile(state.profiles, makeProfile(trimmedName, fields)));
  };
  const deleteCurrent = () => storeProfiles(state.profiles.filter((p) => p.name !== trimmedName));

  const closePending = () => dispatch({ type: 'pending', pending: null });
  return {
    state,
    dispatch,
    source,
    scan: once(scan),
    execute: once(execute),
    // A confirmed dialog goes on with the run it asked about: a press of its own.
    confirmCreate: once(async () => {
      closePending();
      await continueExecute();
    }),
    confirmTimestamp: once(async () => {
      closePending();
      await run(true);
    }),
    confirmDelete: (path: string) => {
      closePending();
      deleteFile(path);
    },
    closePending,
    task,
    undo: once(undo),
    report,
    undoing: kept.undoing !== '',
    closeReport,
    toggle,
    toggleGroup,
    toggleAll,
    openFile,
    reveal,
    askDelete,
    browseTarget,
    saveCurrent,
    deleteCurrent,
  };
}
