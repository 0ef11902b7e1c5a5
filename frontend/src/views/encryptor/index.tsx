import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { checkPathExists, checkPathIsDirectory, parsePathError } from '../../components/paths';
import { confirm, invoke, listen, openDialog, type Unlisten } from '../../shell';
import { useAppStore } from '../../store/appStore';
import { formatSize, makeTimedTaskId, type ProgressEvent, type TimedTaskPrefix } from '../../store/tasks';
import { listPaths, outputFor, outputIn, samePathText } from './encryptorModel';
import { EmergencyRecoveryPanel, PasswordField, PathField } from './fields';
import './encryptor.css';
import { k } from '../../i18n/keys';

type Tab = 'encrypt' | 'decrypt' | 'batch' | 'batchDecrypt' | 'folder';
const TABS: [Tab, string][] = [
  ['encrypt', k('encryptor.tabEncrypt')],
  ['decrypt', k('encryptor.tabDecrypt')],
  ['batch', k('encryptor.tabBatch')],
  ['batchDecrypt', k('encryptor.tabBatchDecrypt')],
  ['folder', k('encryptor.tabFolder')],
];
const VIEW = 'encryptor';

interface FileResult {
  output_path: string;
  original_size: number;
  file_count?: number;
}
interface BatchResult {
  count: number;
  errors: string[];
}
interface TabState {
  path: string;
  output: string;
  list: string;
  password: string;
  confirmation: string;
  erase: boolean;
  deleteAfter: boolean;
  busy: boolean;
  error: string;
  note: string;
  result: FileResult | null;
  batch: BatchResult | null;
  progress: ProgressEvent | null;
}
const IDLE: TabState = {
  path: '',
  output: '',
  list: '',
  password: '',
  confirmation: '',
  erase: false,
  deleteAfter: false,
  busy: false,
  error: '',
  note: '',
  result: null,
  batch: null,
  progress: null,
};

interface PathInfo {
  canonical?: string | null;
}

export default function EncryptorView() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>('encrypt');
  const [tabs, setTabs] = useState<Record<Tab, TabState>>({
    encrypt: IDLE,
    decrypt: IDLE,
    batch: IDLE,
    batchDecrypt: IDLE,
    folder: IDLE,
  });
  const mounted = useRef(true);
  const subscriptions = useRef<Partial<Record<Tab, Unlisten>>>({});
  const folderTask = useRef('');

  useEffect(() => {
    mounted.current = true;
    const subs = subscriptions.current;
    return () => {
      mounted.current = false;
      for (const stop of Object.values(subs)) stop?.();
      const store = useAppStore.getState();
      store.clearRunningTask(VIEW);
      store.clearActiveTaskId(VIEW);
    };
  }, []);

  const patch = useCallback((which: Tab, change: Partial<TabState>) => {
    if (mounted.current) setTabs((all) => ({ ...all, [which]: { ...all[which], ...change } }));
  }, []);
  const state = tabs[tab];
  const set = (change: Partial<TabState>) => patch(tab, change);
  const message = (key: string, params: Record<string, string> = {}) => t(key, params);

  const copy = (text: string) => navigator.clipboard?.writeText(text).catch(() => {});
  const reveal = (path: string) => invoke('reveal_in_explorer', { path }).catch(() => {});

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
      if (event && event.task_id === taskId) patch(which, { progress: event });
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
    const anyLeft = Object.keys(subscriptions.current).length > 0;
    if (!anyLeft) {
      const store = useAppStore.getState();
      store.clearRunningTask(VIEW);
      store.clearActiveTaskId(VIEW);
    }
  };

  // ---- encrypt ----
  const encrypt = async () => {
    const s = tabs.encrypt;
    const path = s.path.trim();
    if (path === '') return patch('encrypt', { error: t('encryptor.selectFileFirst') });
    const problem = passwordProblem(s, s.erase);
    if (problem) return patch('encrypt', { error: problem });
    patch('encrypt', { busy: true, error: '', result: null });
    try {
      const check = await checkPathExists(path);
      if (!check.valid) return patch('encrypt', { error: message(check.key, check.params) });
      const result = await invoke<FileResult>('encrypt_file', { request: { path, password: s.password, secure_erase: s.erase } });
      patch('encrypt', { result });
    } catch (error) {
      const decoded = parsePathError(error, path);
      patch('encrypt', { error: message(decoded.key, decoded.params) });
    } finally {
      patch('encrypt', { busy: false });
    }
  };

  // ---- decrypt ----
  const decrypt = async () => {
    const s = tabs.decrypt;
    const path = s.path.trim();
    const output = s.output.trim();
    if (path === '') return patch('decrypt', { error: t('encryptor.selectFileFirst') });
    if (s.password === '') return patch('decrypt', { error: t('encryptor.enterPassword') });
    if (output === '') return patch('decrypt', { error: t('encryptor.selectOutputFirst') });
    patch('decrypt', { busy: true, error: '', note: '', result: null });
    try {
      // decrypt_file replaces an existing output silently: ask first.
      const exists = await invoke<boolean>('check_path_exists', { path: output }).catch(() => true);
      if (exists !== false && !(await confirm(t('encryptor.confirmOverwrite', { path: output })))) return;
      let result: FileResult;
      try {
        result = await invoke<FileResult>('decrypt_file', { request: { path, password: s.password, output_path: output } });
      } catch (error) {
        // A wrong password and a damaged file fail alike, with no text of their own.
        return patch('decrypt', { error: String(error) || t('encryptor.wrongPasswordOrDamaged') });
      }
      patch('decrypt', { result });
      if (!s.deleteAfter) return;
      // Deleting the encrypted file when the output replaced it would destroy the only copy.
      if (await sameFile(path, result.output_path || output)) return patch('decrypt', { note: t('encryptor.deleteSkippedSameFile') });
      try {
        await invoke('delete_file_permanently', { path });
        patch('decrypt', { path: '' });
      } catch (error) {
        patch('decrypt', { error: `${t('encryptor.deleteEncFailed')}: ${String(error)}` });
      }
    } finally {
      patch('decrypt', { busy: false });
    }
  };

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

  // ---- batches ----
  const runBatch = async (which: 'batch' | 'batchDecrypt') => {
    const s = tabs[which];
    const paths = listPaths(s.list);
    if (paths.length === 0) return patch(which, { error: t('encryptor.selectFilesFirst') });
    const problem = passwordProblem(s, which === 'batch' && s.erase);
    if (problem) return patch(which, { error: problem });
    const outputDir = s.output.trim();
    if (which === 'batchDecrypt' && outputDir === '') return patch(which, { error: t('encryptor.selectOutputFirst') });
    patch(which, { busy: true, error: '', batch: null, progress: null });
    try {
      const taskId = await follow(which, which === 'batch' ? 'enc-' : 'dec-');
      if (taskId === null) return;
      if (which === 'batch') {
        const answer = await invoke<{ encrypted: number; errors: string[] }>('encrypt_batch', {
          request: { paths, password: s.password, secure_erase: s.erase, task_id: taskId },
        });
        patch(which, { batch: { count: answer.encrypted ?? 0, errors: answer.errors ?? [] } });
      } else {
        const answer = await invoke<{ decrypted: number; errors: string[] }>('decrypt_batch', {
          request: { paths, password: s.password, output_dir: outputDir, task_id: taskId },
        });
        patch(which, { batch: { count: answer.decrypted ?? 0, errors: answer.errors ?? [] } });
      }
    } catch (error) {
      patch(which, { error: String(error) });
    } finally {
      unfollow(which);
      patch(which, { busy: false, progress: null });
    }
  };

  const listFolder = async () => {
    const dir = await openDialog({ directory: true, multiple: false }).catch(() => null);
    if (typeof dir !== 'string') return;
    try {
      const files = await invoke<string[]>('list_files_in_dir', { path: dir });
      patch('batch', { list: (Array.isArray(files) ? files : []).join('\n') });
    } catch {
      patch('batch', { list: dir });
    }
  };

  const pickFiles = async (which: Tab) => {
    const files = await openDialog({ multiple: true }).catch(() => null);
    if (Array.isArray(files) && files.length > 0) patch(which, { list: files.join('\n') });
  };

  // ---- folder ----
  const encryptFolder = async () => {
    const s = tabs.folder;
    const path = s.path.trim();
    if (path === '') return patch('folder', { error: t('encryptor.selectFileFirst') });
    const problem = passwordProblem(s, s.erase);
    if (problem) return patch('folder', { error: problem });
    patch('folder', { busy: true, error: '', result: null, progress: null });
    try {
      const check = await checkPathIsDirectory(path);
      if (!check.valid) return patch('folder', { error: message(check.key, check.params) });
      const taskId = await follow('folder', 'encfolder-');
      if (taskId === null) return;
      folderTask.current = taskId;
      const result = await invoke<FileResult>('encrypt_folder', { request: { path, password: s.password, secure_erase: s.erase, task_id: taskId } });
      patch('folder', { result });
    } catch (error) {
      const text = String(error);
      if (text.includes('CANCELLED')) patch('folder', { error: t('encryptor.cancelled') });
      else {
        const decoded = parsePathError(text, path);
        patch('folder', { error: message(decoded.key, decoded.params) });
      }
    } finally {
      unfollow('folder');
      patch('folder', { busy: false, progress: null });
    }
  };

  // ---- pieces ----
  const eraseBox = (key: string) => (
    <>
      <label className="enc-check">
        <input type="checkbox" aria-label={t(key)} checked={state.erase} onChange={(e) => set({ erase: e.target.checked })} /> {t(key)}
      </label>
      {state.erase && <PasswordField label={t('encryptor.confirmPassword')} value={state.confirmation} onChange={(confirmation) => set({ confirmation })} />}
    </>
  );
  const errorLine = state.error !== '' && (
    <div className="text-error enc-error" data-testid="enc-error">
      {state.error}
    </div>
  );
  const progressBlock = state.busy && state.progress && (
    <div className="enc-progress" data-testid="enc-progress">
      <div className="enc-row">
        <span>{t(`encryptor.stage_${state.progress.stage}`, { defaultValue: state.progress.stage })}</span>
        <span data-testid="enc-progress-count">
          {state.progress.processed_files}/{state.progress.total_files}
        </span>
      </div>
      <div className="enc-bar">
        <div
          className={tab === 'folder' ? 'enc-bar-fill enc-accent' : 'enc-bar-fill'}
          style={{ width: `${state.progress.total_files > 0 ? (state.progress.processed_files / state.progress.total_files) * 100 : 0}%` }}
        />
      </div>
    </div>
  );
  const resultPanel = (doneKey: string) =>
    state.result && (
      <div className="enc-result" data-testid="enc-result">
        <div className="text-success">{t(doneKey)}</div>
        <div className="enc-row">
          <span className="enc-mono enc-grow" data-testid="enc-output">
            {state.result.output_path}
          </span>
          <button type="button" className="btn-icon" title={t('common.copyPath')} onClick={() => copy(state.result!.output_path)}>
            📋
          </button>
          <button type="button" className="btn-icon" title={t('encryptor.openFolder')} onClick={() => reveal(state.result!.output_path)}>
            🗂️
          </button>
        </div>
        {tab === 'folder' ? (
          <div>
            {t('encryptor.fileCount')}: {state.result.file_count ?? 0}
          </div>
        ) : (
          <div data-testid="enc-size">
            {t('encryptor.originalSize')}: {formatSize(state.result.original_size, 'fixed')}
          </div>
        )}
      </div>
    );
  const batchPanel = (doneKey: string, countKey: string) =>
    state.batch && (
      <div className="enc-result" data-testid="enc-batch-result">
        <div className="text-success">{t(doneKey)}</div>
        <div>
          {t(countKey)}: {state.batch.count}
        </div>
        {state.batch.errors.length > 0 && (
          <div className="text-error" data-testid="enc-batch-errors">
            {t('encryptor.errors')}: {state.batch.errors.length}
            {state.batch.errors.every((e) => e === '') && <> · {t('encryptor.wrongPasswordOrDamaged')}</>}
          </div>
        )}
      </div>
    );
  const mainButton = (label: string, busyKey: string, run: () => void) => (
    <button type="button" className="btn btn-primary" disabled={state.busy} onClick={run}>
      {state.busy ? t(busyKey) : label}
    </button>
  );
  const listArea = (
    <textarea
      className="enc-mono enc-list"
      aria-label={t('encryptor.ariaPaths')}
      rows={8}
      spellCheck={false}
      placeholder={t('diskGuard.multiDirPlaceholder')}
      value={state.list}
      onChange={(e) => set({ list: e.target.value })}
    />
  );

  const body = () => {
    switch (tab) {
      case 'encrypt':
        return (
          <>
            <PathField
              label={t('encryptor.selectFile')}
              placeholder={t('encryptor.noFileSelected')}
              value={state.path}
              editable
              onChange={(path) => set({ path })}
              onBrowse={async () => {
                const file = await openDialog({ multiple: false }).catch(() => null);
                if (typeof file === 'string') set({ path: file });
              }}
            />
            <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => set({ password })} />
            {eraseBox(k('encryptor.secureErase'))}
            {errorLine}
            {mainButton(t('encryptor.encrypt'), k('encryptor.encrypting'), encrypt)}
            {resultPanel(k('encryptor.encryptDone'))}
          </>
        );
      case 'decrypt':
        return (
          <>
            <PathField
              label={t('encryptor.selectEncryptedFile')}
              placeholder={t('encryptor.noFileSelected')}
              value={state.path}
              editable
              onChange={(path) => set({ path })}
              onBrowse={async () => {
                const file = await openDialog({ multiple: false }).catch(() => null);
                if (typeof file === 'string') set({ path: file, output: outputFor(file) });
              }}
            />
            <PathField
              label={t('encryptor.outputDirectory')}
              placeholder={t('encryptor.noOutputSelected')}
              value={state.output}
              editable
              onChange={(output) => set({ output })}
              onBrowse={async () => {
                const dir = await openDialog({ directory: true, multiple: false }).catch(() => null);
                if (typeof dir === 'string') set({ output: outputIn(dir, tabs.decrypt.path) });
              }}
            />
            <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => set({ password })} />
            <label className="enc-check">
              <input type="checkbox" aria-label={t('encryptor.deleteEncAfterDecrypt')} checked={state.deleteAfter} onChange={(e) => set({ deleteAfter: e.target.checked })} />{' '}
              {t('encryptor.deleteEncAfterDecrypt')}
            </label>
            {errorLine}
            {state.note && (
              <div className="enc-note-line" data-testid="enc-note">
                {state.note}
              </div>
            )}
            {mainButton(t('encryptor.decrypt'), k('encryptor.decrypting'), decrypt)}
            {resultPanel(k('encryptor.decryptDone'))}
            <EmergencyRecoveryPanel onCopy={copy} />
          </>
        );
      case 'batch':
        return (
          <div className="enc-columns">
            <div className="enc-left">
              <label className="enc-label">{t('encryptor.selectFiles')}</label>
              <div className="enc-row">
                <button type="button" className="btn" onClick={() => pickFiles('batch')}>
                  {t('pathInput.browse')}
                </button>
                <button
                  type="button"
                  className="btn"
                  title={t('encryptor.browseFolder', { defaultValue: 'Select folder — lists all files inside individually, each encrypted as a separate .enc file' })}
                  onClick={listFolder}
                >
                  📁 {t('encryptor.browseFolder', { defaultValue: 'Folder' })}
                </button>
              </div>
              <div className="text-adaptive-muted enc-hint" data-testid="enc-batch-hint">
                {t('encryptor.batchHint', { defaultValue: 'Each file is encrypted individually as a .enc file. 📁 expands a folder into its files.' })}
              </div>
              {listArea}
            </div>
            <div className="enc-right">
              <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => set({ password })} />
              {eraseBox(k('encryptor.secureErase'))}
              {errorLine}
              {mainButton(t('encryptor.batchEncrypt'), k('encryptor.encrypting'), () => runBatch('batch'))}
              {progressBlock}
              {batchPanel(k('encryptor.batchDone'), k('encryptor.encrypted'))}
            </div>
          </div>
        );
      case 'batchDecrypt':
        return (
          <div className="enc-columns">
            <div className="enc-left">
              <label className="enc-label">{t('encryptor.selectEncryptedFiles')}</label>
              <div className="enc-row">
                <button type="button" className="btn" onClick={() => pickFiles('batchDecrypt')}>
                  {t('pathInput.browse')}
                </button>
              </div>
              {listArea}
            </div>
            <div className="enc-right">
              <PathField
                label={t('encryptor.outputDirectory')}
                placeholder={t('encryptor.noOutputSelected')}
                value={state.output}
                editable
                onChange={(output) => set({ output })}
                onBrowse={async () => {
                  const dir = await openDialog({ directory: true, multiple: false }).catch(() => null);
                  if (typeof dir === 'string') set({ output: dir });
                }}
              />
              <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => set({ password })} />
              {errorLine}
              {mainButton(t('encryptor.batchDecrypt'), k('encryptor.decrypting'), () => runBatch('batchDecrypt'))}
              {progressBlock}
              {batchPanel(k('encryptor.batchDecryptDone'), k('encryptor.decrypted'))}
            </div>
          </div>
        );
      case 'folder':
        return (
          <>
            <PathField
              label={t('encryptor.folder')}
              placeholder={t('encryptor.noFolderSelected')}
              value={state.path}
              editable={false}
              onBrowse={async () => {
                const dir = await openDialog({ directory: true, multiple: false }).catch(() => null);
                if (typeof dir === 'string') set({ path: dir, result: null, error: '' });
              }}
            />
            <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => set({ password })} />
            {eraseBox(k('encryptor.secureEraseFolder'))}
            <div className="text-adaptive-muted enc-hint">{t('encryptor.folderHint')}</div>
            {errorLine}
            <div className="enc-row">
              {mainButton(t('encryptor.tabFolder', { defaultValue: 'Encrypt Folder' }), k('encryptor.encrypting'), encryptFolder)}
              {state.busy && (
                <button type="button" className="btn" onClick={() => invoke('cancel_task', { taskId: folderTask.current }).catch(() => {})}>
                  ✕ {t('diskGuard.cancel')}
                </button>
              )}
            </div>
            {progressBlock}
            {resultPanel(k('encryptor.folderDone'))}
          </>
        );
    }
  };

  return (
    <div className="encryptor" data-testid="encryptor">
      <h1 className="enc-title">{t('encryptor.title')}</h1>
      <div className="enc-tabs" role="tablist">
        {TABS.map(([id, key]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? 'btn btn-primary' : 'btn'}
            onClick={() => setTab(id)}
          >
            {t(key, id === 'folder' ? { defaultValue: 'Encrypt Folder' } : undefined)}
          </button>
        ))}
      </div>
      <div className="enc-body" data-tab={tab}>
        {body()}
      </div>
    </div>
  );
}
