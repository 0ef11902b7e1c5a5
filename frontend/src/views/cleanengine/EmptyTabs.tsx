// The empty-files and empty-folders tabs: scans of the listed folders in turn, a ticked list,
// single and bulk deletion after a confirmation.

import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DeletePolicyBadge } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { checkPathsAreDirectories, parsePathError, splitLines } from '../../components/paths';
import { invoke } from '../../shell';
import { useTaskDone } from '../../store/useTaskDone';
import { useAppStore } from '../../store/appStore';
import { makeTaskId, type RandomTaskPrefix } from '../../store/tasks';
import { k } from '../../i18n/keys';
import { baseName, beginActive, beginGuard, cleanSize, detailLines, endActive, endGuard, lines, TAB_KEYS } from './cleanModel';
import { Busy, CleanAlert, CleanConfirm, CleanProgress, WindowedRows, type PendingClean } from './parts';

interface ScanInputs {
  folders: string[];
  exclude: string[];
  recursive: boolean;
}

interface DeleteReport {
  deleted: number;
  errors: string[];
}

type Translate = ReturnType<typeof useTranslation>['t'];

function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

// Scans each folder in turn and concatenates what `pick` takes from each answer. Cancel ends the
// scanning state at once; the call in flight runs on in the back-end and its answer, like that of
// any older scan, is dropped.
function useFolderScan<T>(command: string, pick: (answer: unknown) => T[]) {
  const seq = useRef(0);
  const [scanning, setScanning] = useState(false);
  const mounted = useMounted();
  const run = async (
    inputs: ScanInputs,
    t: Translate,
    onStart: () => void,
    onResult: (items: T[]) => void,
    onError: (text: string) => void,
  ) => {
    if (inputs.folders.length === 0) return onError(t('cleanEngine.selectDirectoryFirst'));
    const check = await checkPathsAreDirectories(inputs.folders);
    if (!mounted.current) return;
    if (!check.valid) return onError(t(check.key, check.params));
    const mine = ++seq.current;
    onStart();
    setScanning(true);
    const items: T[] = [];
    let current = inputs.folders[0];
    try {
      for (const path of inputs.folders) {
        if (mine !== seq.current) return;
        current = path;
        const answer = await invoke(command, { request: { path, exclude_paths: inputs.exclude, recursive: inputs.recursive } });
        if (mine !== seq.current || !mounted.current) return;
        items.push(...pick(answer));
      }
      onResult(items);
    } catch (e) {
      if (mine !== seq.current || !mounted.current) return;
      const decoded = parsePathError(e, current);
      onError(t(decoded.key, decoded.params));
    } finally {
      if (mine === seq.current && mounted.current) setScanning(false);
    }
  };
  const cancel = () => {
    seq.current++;
    setScanning(false);
  };
  return { scanning, run, cancel, mounted };
}

function toggled(set: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(set);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

function without(set: ReadonlySet<string>, paths: Iterable<string>): Set<string> {
  const next = new Set(set);
  for (const p of paths) next.delete(p);
  return next;
}

interface Inputs {
  source: React.RefObject<PathInputHandle>;
  exclude: string;
  setExclude(v: string): void;
  subdirs: boolean;
  setSubdirs(v: boolean): void;
  busy: boolean;
  scanning: boolean;
  scanLabel: string;
  onScan(): void;
  onCancel(): void;
  prefix: string;
}

function ScanInputsBlock({ source, exclude, setExclude, subdirs, setSubdirs, busy, scanning, scanLabel, onScan, onCancel, prefix }: Inputs) {
  const { t } = useTranslation();
  return (
    <>
      <div className="ce-inputs">
        <PathInput
          ref={source}
          label={t('cleanEngine.scanDirectory')}
          placeholder={t('cleanEngine.noDirectorySelected')}
          rows={5}
          disabled={busy}
          testId={prefix + '-source'}
        />
        <label className="ce-stack" title={t('cleanEngine.excludePathsHint')}>
          <span className="text-adaptive-secondary">{t('cleanEngine.excludePaths')}</span>
          <textarea
            rows={5}
            spellCheck={false}
            value={exclude}
            disabled={busy}
            placeholder={t('cleanEngine.excludePathsPlaceholder')}
            onChange={(e) => setExclude(e.target.value)}
            data-testid={prefix + '-exclude'}
          />
        </label>
      </div>
      <div className="dg-row">
        <label className="ce-check" title={t('cleanEngine.includeSubdirsHint')}>
          <input type="checkbox" checked={subdirs} disabled={busy} onChange={(e) => setSubdirs(e.target.checked)} data-testid={prefix + '-subdirs'} />
          {t('cleanEngine.includeSubdirs')}
        </label>
        <button type="button" className="btn btn-primary" disabled={busy} onClick={onScan} data-testid={prefix + '-scan'}>
          <Busy on={scanning} label={t('cleanEngine.scanning')}>
            {scanLabel}
          </Busy>
        </button>
        {scanning && (
          <button type="button" className="btn" onClick={onCancel} data-testid={prefix + '-cancel'}>
            {t('diskGuard.cancel')}
          </button>
        )}
      </div>
    </>
  );
}

function Report({ report }: { report: DeleteReport }) {
  const { t } = useTranslation();
  const errors = Array.isArray(report.errors) ? report.errors : [];
  return (
    <div className="dg-panel" data-testid="ce-report">
      <div className="text-success">{'✓ ' + t('cleanEngine.deletionDone')}</div>
      <div>{t('cleanEngine.deleted', { count: report.deleted ?? 0 })}</div>
      {errors.length > 0 && <div className="text-error">{t('cleanEngine.errors', { count: errors.length })}</div>}
      {errors.map((e, i) => (
        <div key={i} className="text-error dg-mono">
          {e}
        </div>
      ))}
    </div>
  );
}

interface Item {
  path: string;
  name: string;
  size?: number;
  recursive_empty?: boolean;
}

interface RowProps {
  item: Item;
  checked: boolean;
  disabled: boolean;
  folders: boolean;
  onToggle(path: string): void;
  onDelete(item: Item): void;
  onError(text: string): void;
}

const Row = memo(function Row({ item, checked, disabled, folders, onToggle, onDelete, onError }: RowProps) {
  const { t } = useTranslation();
  const path = item.path;
  return (
    <div className="dg-file ce-row" data-testid="ce-row" data-path={path}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={() => onToggle(path)} aria-label={item.name} />
      <div className="dg-file-names">
        <div>
          {item.name}
          {folders && item.recursive_empty && (
            <span className="dg-badge ce-badge" data-testid="ce-nested">
              {t('cleanEngine.nestedEmptyBadge')}
            </span>
          )}
        </div>
        <div className="dg-file-path ce-row-path text-adaptive-muted" title={path}>
          {path}
        </div>
      </div>
      {!folders && <span className="text-adaptive-muted">{cleanSize(item.size ?? 0)}</span>}
      {!folders && (
        <button type="button" className="btn-icon" title={t('cleanEngine.openFile')} onClick={() => invoke('open_path', { path }).catch((e) => onError(String(e)))}>
          {t('common.open')}
        </button>
      )}
      <button type="button" className="btn-icon" title={t('cleanEngine.openFolder')} onClick={() => invoke('reveal_in_explorer', { path }).catch((e) => onError(String(e)))}>
        {t('common.folder')}
      </button>
      <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDelete(item)} data-testid="ce-row-delete">
        {t('common.delete')}
      </button>
    </div>
  );
});

interface ListProps {
  items: Item[];
  selection: ReadonlySet<string>;
  busy: boolean;
  folders: boolean;
  setSelection(fn: (s: ReadonlySet<string>) => ReadonlySet<string>): void;
  onDelete(item: Item): void;
  onError(text: string): void;
}

// Memoized as a whole: a deletion's progress ticks re-render the tab ten times a second, and a
// scan can list thousands of rows that none of those ticks change. The rows are windowed: a
// confirmation changes what every row shows (ticks, the busy state), and only those in sight
// are drawn again.
const ItemList = memo(function ItemList({ items, selection, busy, folders, setSelection, onDelete, onError }: ListProps) {
  const { t } = useTranslation();
  const all = items.length > 0 && items.every((i) => selection.has(i.path));
  const onToggle = useCallback((path: string) => setSelection((s) => toggled(s, path)), [setSelection]);
  const render = useCallback(
    (item: Item) => (
      <Row key={item.path} item={item} checked={selection.has(item.path)} disabled={busy} folders={folders} onToggle={onToggle} onDelete={onDelete} onError={onError} />
    ),
    [selection, busy, folders, onToggle, onDelete, onError],
  );
  return (
    <>
      <div className="dg-row">
        <label className="ce-check">
          <input
            type="checkbox"
            checked={all}
            disabled={busy}
            onChange={() => setSelection(() => (all ? new Set() : new Set(items.map((i) => i.path))))}
            data-testid="ce-select-all"
          />
          {t('diskGuard.selectAll') + ' (' + items.length + ')'}
        </label>
        <span className="text-adaptive-muted" data-testid="ce-selected">
          {t('cleanEngine.selectedCount', { count: selection.size })}
        </span>
      </div>
      <WindowedRows items={items} render={render} testId="ce-rows" />
    </>
  );
});

const pickFiles = (answer: unknown): Item[] => {
  const files = (answer as { files?: Item[] } | null)?.files;
  return Array.isArray(files) ? files : [];
};

const pickDirs = (answer: unknown): Item[] => {
  const dirs = (answer as { dirs?: Item[] } | null)?.dirs;
  return Array.isArray(dirs) ? dirs : [];
};

// What tells the two tabs apart: their commands, texts and ids, and whether the tab follows its
// deletion (progress block, listener, the task re-attached after a remount, the background line),
// which only the empty-files tab does.
interface EmptyKind {
  testId: string;
  prefix: string;
  folders: boolean;
  pick(answer: unknown): Item[];
  scanCommand: string;
  deleteOneCommand: string;
  executeCommand: string;
  idPrefix: RandomTaskPrefix;
  icon: string;
  // The confirmation's detail of the chosen paths.
  detail(paths: string[]): string;
  follows: boolean;
  keys: {
    scan: string;
    confirmOne: string;
    confirmMany: string;
    beforeTitle: string;
    beforeHint: string;
    resultTitle: string;
    found: string;
    none: string;
    noneHint: string;
    deleteSelected: string;
  };
}

const EMPTY_FILES: EmptyKind = {
  testId: 'ce-empty',
  prefix: 'ce-empty',
  folders: false,
  pick: pickFiles,
  scanCommand: 'clean_scan',
  deleteOneCommand: 'clean_delete_single',
  executeCommand: 'clean_execute',
  idPrefix: 'clean_',
  icon: '📄',
  detail: (paths) => detailLines(paths.map(baseName)),
  follows: true,
  keys: {
    scan: k('cleanEngine.scan'),
    confirmOne: k('cleanEngine.confirmDeleteFile'),
    confirmMany: k('cleanEngine.confirmDeleteFiles'),
    beforeTitle: k('cleanEngine.beforeScanTitle'),
    beforeHint: k('cleanEngine.beforeScanHint'),
    resultTitle: k('cleanEngine.resultTitle'),
    found: k('cleanEngine.filesFound'),
    none: k('cleanEngine.noEmptyFiles'),
    noneHint: k('cleanEngine.noEmptyFilesHint'),
    deleteSelected: k('cleanEngine.deleteSelected'),
  },
};

const EMPTY_DIRS: EmptyKind = {
  testId: 'ce-emptydirs',
  prefix: 'ce-dirs',
  folders: true,
  pick: pickDirs,
  scanCommand: 'clean_scan_empty_dirs',
  deleteOneCommand: 'clean_delete_empty_dir_single',
  executeCommand: 'clean_execute_empty_dirs',
  idPrefix: 'cleandir_',
  icon: '📁',
  detail: (paths) => detailLines(paths),
  follows: false,
  keys: {
    scan: k('cleanEngine.scanEmptyDirs'),
    confirmOne: k('cleanEngine.confirmDeleteDir'),
    confirmMany: k('cleanEngine.confirmDeleteDirs'),
    beforeTitle: k('cleanEngine.beforeScanDirTitle'),
    beforeHint: k('cleanEngine.beforeScanDirHint'),
    resultTitle: k('cleanEngine.resultDirTitle'),
    found: k('cleanEngine.dirsFound'),
    none: k('cleanEngine.noEmptyDirs'),
    noneHint: k('cleanEngine.noEmptyDirsHint'),
    deleteSelected: k('cleanEngine.deleteDirsSelected'),
  },
};

function EmptyItemsTab({ kind }: { kind: EmptyKind }) {
  const { t } = useTranslation();
  const source = useRef<PathInputHandle>(null);
  const [exclude, setExclude] = useState('');
  const [subdirs, setSubdirs] = useState(true);
  const [result, setResult] = useState<{ items: Item[]; total_count: number } | null>(null);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [report, setReport] = useState<DeleteReport | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [pending, setPending] = useState<PendingClean | null>(null);
  const [alert, setAlert] = useState('');
  const [taskId, setTaskId] = useState(() => (kind.follows ? useAppStore.getState().activeTaskIds[TAB_KEYS.empty] ?? '' : ''));
  const taskRef = useRef(taskId);
  const { scanning, run, cancel, mounted } = useFolderScan<Item>(kind.scanCommand, kind.pick);
  const followed = kind.follows ? taskId : '';
  const record = useAppStore((s) => (followed !== '' ? s.progress.get(followed) : undefined));
  const stillActive = useAppStore((s) => followed !== '' && s.activeTaskIds[TAB_KEYS.empty] === followed);
  // Running in the store: a record not yet done, or none yet while the task still holds its id.
  const unfinished = record ? !record.completed : stillActive;
  const busy = scanning || deleting || unfinished;

  // The task's "done" ends it even when its answer went to an earlier mount of the tab.
  const finish = useCallback(
    (id: string) => {
      endGuard(id);
      if (kind.follows) endActive(TAB_KEYS.empty, id);
      if (mounted.current && (!kind.follows || taskRef.current === id)) setDeleting(false);
    },
    [mounted, kind],
  );
  useTaskDone(taskRef, finish, kind.follows);

  const scan = () =>
    run(
      { folders: splitLines(source.current?.getText() ?? ''), exclude: lines(exclude), recursive: subdirs },
      t,
      () => {
        setAlert('');
        setResult(null);
        setSelection(new Set());
        setReport(null);
      },
      (items) => {
        setResult({ items, total_count: items.length });
        setSelection(new Set(items.map((i) => i.path)));
      },
      setAlert,
    );

  const showError = useCallback((text: string) => mounted.current && setAlert(text), [mounted]);

  const deleteOne = useCallback(
    (item: Item) =>
      setPending({
        message: t(kind.keys.confirmOne),
        detail: item.name + '\n' + item.path,
        action: async () => {
          try {
            await invoke(kind.deleteOneCommand, { path: item.path });
            if (!mounted.current) return;
            setResult((r) => {
              if (!r) return r;
              const items = r.items.filter((i) => i.path !== item.path);
              return { items, total_count: items.length };
            });
            setSelection((s) => without(s, [item.path]));
          } catch (e) {
            showError(String(e));
          }
        },
      }),
    [t, mounted, showError, kind],
  );

  const deleteSelected = () => {
    if (!result) return;
    const chosen = result.items.map((i) => i.path).filter((p) => selection.has(p));
    if (chosen.length === 0) return setAlert(t('cleanEngine.noFilesSelected'));
    setPending({
      message: t(kind.keys.confirmMany, { count: chosen.length }),
      detail: kind.detail(chosen),
      action: async () => {
        const id = makeTaskId(kind.idPrefix);
        if (kind.follows) {
          taskRef.current = id;
          setTaskId(id);
        }
        setAlert('');
        setReport(null);
        setDeleting(true);
        beginGuard(id, t('cleanEngine.deleting'));
        if (kind.follows) beginActive(TAB_KEYS.empty, id);
        try {
          const answer = await invoke<DeleteReport>(kind.executeCommand, { request: { files: chosen, task_id: id } });
          if (!mounted.current) return;
          setReport(answer);
          const gone = new Set(chosen);
          setResult((r) => {
            if (!r) return r;
            const items = r.items.filter((i) => !gone.has(i.path));
            return { items, total_count: items.length };
          });
          setSelection(new Set());
        } catch (e) {
          showError(String(e));
        } finally {
          finish(id);
        }
      },
    });
  };

  const showProgress = kind.follows && (deleting || unfinished);
  return (
    <div className="ce-tab" data-testid={kind.testId}>
      <CleanAlert message={alert} onClose={() => setAlert('')} />
      <ScanInputsBlock
        source={source}
        exclude={exclude}
        setExclude={setExclude}
        subdirs={subdirs}
        setSubdirs={setSubdirs}
        busy={busy}
        scanning={scanning}
        scanLabel={t(kind.keys.scan)}
        onScan={scan}
        onCancel={cancel}
        prefix={kind.prefix}
      />
      {unfinished && !deleting && (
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
              <ItemList items={result.items} selection={selection} busy={busy} folders={kind.folders} setSelection={setSelection} onDelete={deleteOne} onError={showError} />
              <DeletePolicyBadge />
              <div>
                <button type="button" className="btn btn-danger" disabled={busy || selection.size === 0} onClick={deleteSelected} data-testid="ce-delete-selected">
                  <Busy on={deleting} label={t('cleanEngine.deleting')}>
                    {t(kind.keys.deleteSelected, { count: selection.size })}
                  </Busy>
                </button>
              </div>
            </>
          )}
        </div>
      )}
      {report && <Report report={report} />}
      <CleanConfirm pending={pending} onClose={() => setPending(null)} />
    </div>
  );
}

export const EmptyFilesTab = () => <EmptyItemsTab kind={EMPTY_FILES} />;
export const EmptyDirsTab = () => <EmptyItemsTab kind={EMPTY_DIRS} />;
