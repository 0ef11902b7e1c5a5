// The encryptor's runs: each tab's main button, its progress subscription and the task guard's
// bookkeeping. A run of a tab that is still going ignores a second press.

import { useCallback, useEffect, useRef, type Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { checkPathExists, checkPathIsDirectory, parsePathError } from '../../components/paths';
import { createPressGuard, type PressGuard } from '../../components/pressGuard';
import { confirm, invoke, listen, openDialog, type Unlisten } from '../../shell';
import { useAppStore } from '../../store/appStore';
import { makeTimedTaskId, type ProgressEvent, type TimedTaskPrefix } from '../../store/tasks';
import { useAlive } from '../../store/useCommand';
import { listPaths, outputInFolder, parseNotErased, renamedOutput, samePathText, splitPath, stageText, type EncryptorAction, type EncryptorState, type FileResult, type Tab, type TabState } from './encryptorModel';
import { k } from '../../i18n/keys';

const VIEW = 'encryptor';

interface PathInfo {
  canonical?: string | null;
  is_dir?: boolean;
}

export function useEncryptorRuns(state: EncryptorState, dispatch: Dispatch<EncryptorAction>) {
  const { t } = useTranslation();
  const mounted = useAlive();
  const subscriptions = useRef<Partial<Record<Tab, Unlisten>>>({});
  const guards = useRef<Partial<Record<Tab, PressGuard>>>({});
  const folderTask = useRef('');
  const tabs = state.tabs;

  useEffect(() => {
    const subs = subscriptions.current;
    return () => {
      for (const stop of Object.values(subs)) stop?.();
      const store = useAppStore.getState();
      store.clearRunningTask(VIEW);
      store.clearActiveTaskId(VIEW);
    };
  }, []);

  // Every change after an await goes through here: nothing once the view has left.
  const send = useCallback(
    (action: EncryptorAction) => {
      if (mounted.current) dispatch(action);
    },
    [dispatch, mounted],
  );
  const fail = (which: Tab, text: string) => send({ type: 'error', which, text });
  // An encryption that is complete although the erase asked for did not (wholly) happen: said
  // as what was made and what was not, never as a failed encryption.
  const notErased = (which: Tab, error: unknown): boolean => {
    const partial = parseNotErased(error);
    if (!partial) return false;
    const key = partial.kind === 'file' ? k('encryptor.notErased') : partial.kind === 'folder' ? k('encryptor.folderNotErased') : k('encryptor.folderEraseFailed');
    send({ type: 'note', which, text: t(key, { path: partial.output, detail: partial.reason }) });
    return true;
  };
  const message = (key: string, params: Record<string, string> = {}) => t(key, params);

  // A tab's run: at most one at a time, however often its button is pressed.
  const guarded = (which: Tab, run: () => Promise<unknown>) => () => (guards.current[which] ??= createPressGuard()).press(run);

  // The password check of every tab; while an erase box is ticked the confirmation must match.
  const passwordProblem = (s: TabState, erasing: boolean): string | null => {
    if (s.password === '') return t('encryptor.enterPassword');
    if (erasing && s.password !== s.confirmation) return t('encryptor.passwordMismatch');
    return null;
  };

  // Follows one run's progress: subscribed before the call, only its own id, dropped at its end.
  const follow = async (which: Tab, prefix: TimedTaskPrefix) => {
    subscriptions.current[which]?.();
    delete subscriptions.current[which];
    const taskId = makeTimedTaskId(prefix);
    const stop = await listen<ProgressEvent>('progress_event', (event) => {
      if (!event || event.task_id !== taskId) return;
      send({ type: 'progress', which, event });
      // Leaving the view during the erase of the originals says that it is the erase that runs.
      if (event.stage === 'erasing' && mounted.current) {
        const stage = stageText(event);
        useAppStore.getState().setRunningTask(VIEW, t(stage.key, stage.params));
      }
    });
    if (!mounted.current) {
      stop();
      return null;
    }
    subscriptions.current[which] = stop;
    const store = useAppStore.getState();
    store.setRunningTask(VIEW, t(which === 'batchDecrypt' ? k('encryptor.decrypting') : k('encryptor.encrypting')));
    store.setActiveTaskId(VIEW, taskId);
    return taskId;
  };
  const unfollow = (which: Tab) => {
    subscriptions.current[which]?.();
    delete subscriptions.current[which];
    if (!mounted.current) return;
    if (Object.keys(subscriptions.current).length === 0) {
      const store = useAppStore.getState();
      store.clearRunningTask(VIEW);
      store.clearActiveTaskId(VIEW);
    }
  };

  const encrypt = guarded('encrypt', async () => {
    const s = tabs.encrypt;
    const path = s.path.trim();
    if (path === '') return fail('encrypt', t('encryptor.selectFileFirst'));
    const problem = passwordProblem(s, s.erase);
    if (problem) return fail('encrypt', problem);
    dispatch({ type: 'start', which: 'encrypt' });
    try {
      const check = await checkPathExists(path);
      if (!check.valid) return fail('encrypt', message(check.key, check.params));
      const result = await invoke<FileResult>('encrypt_file', { request: { path, password: s.password, secure_erase: s.erase } });
      send({ type: 'result', which: 'encrypt', result });
      if (renamedOutput(path, result.output_path)) send({ type: 'note', which: 'encrypt', text: t('encryptor.savedAs', { path: result.output_path }) });
    } catch (error) {
      if (notErased('encrypt', error)) return;
      const decoded = parsePathError(error, path);
      fail('encrypt', message(decoded.key, decoded.params));
    } finally {
      send({ type: 'end', which: 'encrypt' });
    }
  });

  const sameFile = async (a: string, b: string): Promise<boolean> => {
    if (samePathText(a, b)) return true;
    try {
      const [x, y] = await Promise.all([invoke<PathInfo>('check_path_info', { path: a }), invoke<PathInfo>('check_path_info', { path: b })]);
      if (!x?.canonical || !y?.canonical) return true;
      return x.canonical === y.canonical;
    } catch {
      return true;
    }
  };

  // The file the decryption writes: an output naming an existing folder means the file of the
  // derived name inside it.
  const decryptTarget = async (output: string, encrypted: string): Promise<string> => {
    const info = await invoke<PathInfo>('check_path_info', { path: output }).catch(() => null);
    return info?.is_dir === true ? outputInFolder(output, encrypted) : output;
  };

  const decrypt = guarded('decrypt', async () => {
    const s = tabs.decrypt;
    const path = s.path.trim();
    if (path === '') return fail('decrypt', t('encryptor.selectFileFirst'));
    if (s.password === '') return fail('decrypt', t('encryptor.enterPassword'));
    if (s.output.trim() === '') return fail('decrypt', t('encryptor.selectOutputFirst'));
    dispatch({ type: 'start', which: 'decrypt' });
    try {
      const output = await decryptTarget(s.output.trim(), path);
      // decrypt_file replaces an existing output silently: ask first.
      const exists = await invoke<boolean>('check_path_exists', { path: output }).catch(() => true);
      if (exists !== false && !(await confirm(t('encryptor.confirmOverwrite', { path: output })))) return;
      let result: FileResult;
      try {
        result = await invoke<FileResult>('decrypt_file', { request: { path, password: s.password, output_path: output } });
      } catch (error) {
        // A wrong password and a damaged file fail alike, with no text of their own.
        return fail('decrypt', String(error) || t('encryptor.wrongPasswordOrDamaged'));
      }
      send({ type: 'result', which: 'decrypt', result });
      if (!s.deleteAfter) return;
      // Deleting the encrypted file when the output replaced it would destroy the only copy.
      if (await sameFile(path, result.output_path || output)) return send({ type: 'note', which: 'decrypt', text: t('encryptor.deleteSkippedSameFile') });
      try {
        await invoke('delete_file_permanently', { path });
        send({ type: 'input', which: 'decrypt', change: { path: '' } });
      } catch (error) {
        fail('decrypt', `${t('encryptor.deleteEncFailed')}: ${String(error)}`);
      }
    } finally {
      send({ type: 'end', which: 'decrypt' });
    }
  });

  const batchRun = (which: 'batch' | 'batchDecrypt') =>
    guarded(which, async () => {
      const s = tabs[which];
      const paths = listPaths(s.list);
      if (paths.length === 0) return fail(which, t('encryptor.selectFilesFirst'));
      const problem = passwordProblem(s, which === 'batch' && s.erase);
      if (problem) return fail(which, problem);
      const outputDir = s.output.trim();
      if (which === 'batchDecrypt' && outputDir === '') return fail(which, t('encryptor.selectOutputFirst'));
      dispatch({ type: 'start', which });
      try {
        const taskId = await follow(which, which === 'batch' ? 'enc-' : 'dec-');
        if (taskId === null) return;
        if (which === 'batch') {
          const answer = await invoke<{ encrypted: number; errors: string[]; outputs?: string[] }>('encrypt_batch', {
            request: { paths, password: s.password, secure_erase: s.erase, task_id: taskId },
          });
          send({ type: 'batch', which, batch: { count: answer.encrypted ?? 0, errors: answer.errors ?? [], outputs: answer.outputs ?? [] } });
          const renamed = (answer.outputs ?? []).filter((out) => !paths.some((p) => !renamedOutput(p, out)));
          if (renamed.length > 0) send({ type: 'note', which, text: t('encryptor.savedAs', { path: renamed.join(', ') }) });
        } else {
          const answer = await invoke<{ decrypted: number; errors: string[] }>('decrypt_batch', {
            request: { paths, password: s.password, output_dir: outputDir, task_id: taskId },
          });
          send({ type: 'batch', which, batch: { count: answer.decrypted ?? 0, errors: answer.errors ?? [] } });
        }
      } catch (error) {
        fail(which, String(error));
      } finally {
        unfollow(which);
        send({ type: 'end', which });
      }
    });

  const encryptFolder = guarded('folder', async () => {
    const s = tabs.folder;
    const path = s.path.trim();
    if (path === '') return fail('folder', t('encryptor.selectFileFirst'));
    const problem = passwordProblem(s, s.erase);
    if (problem) return fail('folder', problem);
    dispatch({ type: 'start', which: 'folder' });
    try {
      const check = await checkPathIsDirectory(path);
      if (!check.valid) return fail('folder', message(check.key, check.params));
      const taskId = await follow('folder', 'encfolder-');
      if (taskId === null) return;
      folderTask.current = taskId;
      const result = await invoke<FileResult & { note?: string }>('encrypt_folder', {
        request: { path, password: s.password, secure_erase: s.erase, task_id: taskId },
      });
      send({ type: 'result', which: 'folder', result });
      const { parent, name } = splitPath(path.replace(/\/+$/, ''));
      const wanted = `${parent}/${name}.zip.enc`;
      if (parent !== '' && result.output_path !== '' && !samePathText(result.output_path, wanted)) {
        send({ type: 'note', which: 'folder', text: t('encryptor.savedAs', { path: result.output_path }) });
      }
    } catch (error) {
      const text = String(error);
      if (notErased('folder', error)) return;
      if (text.includes('CANCELLED')) fail('folder', t('encryptor.cancelled'));
      else {
        const decoded = parsePathError(text, path);
        fail('folder', message(decoded.key, decoded.params));
      }
    } finally {
      unfollow('folder');
      send({ type: 'end', which: 'folder' });
    }
  });

  // Honoured between two files and between the passes of a file, also while the originals are
  // erased; once the back end has it the button says so.
  const cancelFolder = () =>
    invoke('cancel_task', { taskId: folderTask.current })
      .then(() => send({ type: 'stopping', which: 'folder' }))
      .catch(() => {});

  const listFolder = async () => {
    const dir = await openDialog({ directory: true, multiple: false }).catch(() => null);
    if (typeof dir !== 'string') return;
    try {
      const files = await invoke<string[]>('list_files_in_dir', { path: dir });
      send({ type: 'input', which: 'batch', change: { list: (Array.isArray(files) ? files : []).join('\n') } });
    } catch {
      send({ type: 'input', which: 'batch', change: { list: dir } });
    }
  };

  const pickFiles = async (which: Tab) => {
    const files = await openDialog({ multiple: true }).catch(() => null);
    if (Array.isArray(files) && files.length > 0) send({ type: 'input', which, change: { list: files.join('\n') } });
  };

  return { encrypt, decrypt, batch: batchRun('batch'), batchDecrypt: batchRun('batchDecrypt'), encryptFolder, cancelFolder, listFolder, pickFiles };
}
