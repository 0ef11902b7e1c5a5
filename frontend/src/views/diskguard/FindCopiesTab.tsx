import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useDeletePolicy } from '../../components/deletePolicy';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { splitLines } from '../../components/paths';
import { invoke, listen, onFileDrop, openDialog, type Unlisten } from '../../shell';
import { formatSize, makeTaskId, type ProgressEvent } from '../../store/tasks';
import { clampThreshold, findCopiesError, MAX_SEARCH_DIRS, thresholdValid } from './diskGuardModel';
import { AlertLine, allowDeletion, ProgressBlock } from './shared';
import { k } from '../../i18n/keys';

interface Seed {
  path: string;
  size: number;
  ext: string;
  modified: number;
}

interface CopyEntry {
  path: string;
  size: number;
  modified: number;
  match_type: 'seed' | 'identical' | 'similar' | string;
  similarity: number;
}

interface DeleteReport {
  deleted: string[];
  failed: { path: string; code: string }[];
  freed_bytes: number;
}

interface PathInfo {
  exists: boolean;
  canonical?: string | null;
  is_file?: boolean;
  size?: number | null;
  extension?: string | null;
  modified?: number | null;
}

const FIND_COPIES = ['diskGuard', 'findCopies'];

const time = (seconds: number) => (seconds > 0 ? new Date(seconds * 1000).toLocaleString() : '—');

function sameList(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export default function FindCopiesTab() {
  const { t, i18n } = useTranslation();
  const { hint } = useDeletePolicy();
  const [alert, setAlert] = useState('');
  const [seed, setSeed] = useState<Seed | null>(null);
  const [resolving, setResolving] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const dirsInput = useRef<PathInputHandle>(null);
  const [dirs, setDirs] = useState<string[]>([]);
  const [recursive, setRecursive] = useState(true);
  const [mode, setMode] = useState<'exact' | 'similar'>('exact');
  const [threshold, setThreshold] = useState(0.85);
  const [scanning, setScanning] = useState(false);
  const [taskId, setTaskId] = useState<string | null>(null);
  const taskRef = useRef<string | null>(null);
  const [progress, setProgress] = useState<ProgressEvent | null>(null);
  const [results, setResults] = useState<{ entries: CopyEntry[] } | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [deleting, setDeleting] = useState(false);
  const [report, setReport] = useState<DeleteReport | null>(null);
  const mounted = useRef(true);
  const resolveSeq = useRef(0);
  const busy = scanning || deleting;
  const busyRef = useRef(busy);
  busyRef.current = busy;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // Leaving with a scan under way cancels it, without waiting.
      if (taskRef.current) invoke('cancel_task', { taskId: taskRef.current }).catch(() => {});
    };
  }, []);

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    listen<ProgressEvent>('progress_event', (event) => {
      if (event && taskRef.current && event.task_id === taskRef.current) setProgress(event);
    })
      .then((fn) => (alive ? (unlisten = fn) : fn()))
      .catch(() => {});
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  const resolveSeed = useCallback(
    async (candidate: string) => {
      const seq = ++resolveSeq.current;
      setResolving(true);
      const fail = (key: string) => {
        setSeed(null);
        setAlert(t(key));
      };
      try {
        const info = await invoke<PathInfo>('check_path_info', { path: candidate });
        if (!mounted.current || seq !== resolveSeq.current) return;
        if (!info || !info.exists || !info.canonical) fail(k('diskGuard.findCopies.error.seedFileNotFound'));
        else if (!info.is_file) fail(k('diskGuard.findCopies.seedMustBeFile'));
        else setSeed({ path: info.canonical, size: info.size ?? 0, ext: info.extension ?? '', modified: info.modified ?? 0 });
      } catch {
        if (mounted.current && seq === resolveSeq.current) fail(k('diskGuard.findCopies.error.seedFileNotFound'));
      } finally {
        if (mounted.current && seq === resolveSeq.current) setResolving(false);
      }
    },
    [t],
  );

  // Files dropped on the window while this tab is shown: the first becomes the seed.
  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    onFileDrop((paths) => {
      if (!mounted.current || busyRef.current || paths.length === 0) return;
      setDragOver(false);
      setAlert('');
      resolveSeed(paths[0]).then(() => {
        if (paths.length > 1 && mounted.current) setAlert(t('diskGuard.findCopies.onlyOneSeedAllowed'));
      });
    })
      .then((fn) => (alive ? (unlisten = fn) : fn()))
      .catch(() => {});
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [resolveSeed, t]);

  const browseSeed = async () => {
    try {
      const picked = await openDialog({ directory: false });
      if (typeof picked === 'string' && picked !== '') {
        setAlert('');
        await resolveSeed(picked);
      }
    } catch (e) {
      setAlert(String(e));
    }
  };

  const dirsChanged = (text: string) => {
    const next = splitLines(text);
    setDirs((current) => (sameList(current, next) ? current : next));
  };

  const valid = thresholdValid(mode, threshold);
  const nonSeed = useMemo(() => (results ? results.entries.slice(1) : []), [results]);

  const scan = async () => {
    if (!seed || !valid) return;
    // What was typed counts, even within the change callback's delay.
    const typed = dirsInput.current ? splitLines(dirsInput.current.getText()) : dirs;
    if (!sameList(typed, dirs)) setDirs(typed);
    const searchDirs = typed;
    if (searchDirs.length === 0) {
      setAlert(t('diskGuard.findCopies.noSearchDirsSelected'));
      return;
    }
    const id = makeTaskId('task_');
    taskRef.current = id;
    setTaskId(id);
    setScanning(true);
    setResults(null);
    setSelected(new Set());
    setReport(null);
    setProgress(null);
    setAlert('');
    const request: Record<string, unknown> = { seed_path: seed.path, search_dirs: searchDirs, recursive, match_mode: mode };
    if (mode === 'similar') request.similarity_threshold = threshold;
    request.task_id = id;
    try {
      const answer = await invoke<{ entries: CopyEntry[] }>('diskguard_find_copies_of_file', { request });
      if (mounted.current && taskRef.current === id) setResults({ entries: Array.isArray(answer?.entries) ? answer.entries : [] });
    } catch (e) {
      if (mounted.current && taskRef.current === id) setAlert(findCopiesError(String(e), i18n.language));
    } finally {
      if (taskRef.current === id) taskRef.current = null;
      if (mounted.current) {
        setTaskId((current) => (current === id ? null : current));
        setScanning(false);
      }
    }
  };

  const cancel = () => {
    if (taskId) invoke('cancel_task', { taskId }).catch(() => {});
  };

  const toggle = (path: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  const tickedCount = nonSeed.reduce((n, e) => (selected.has(e.path) ? n + 1 : n), 0);
  const allTicked = nonSeed.length > 0 && tickedCount === nonSeed.length;
  const selectBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (selectBox.current) selectBox.current.indeterminate = tickedCount > 0 && !allTicked;
  }, [tickedCount, allTicked]);

  const bulkDelete = async () => {
    if (!seed) return;
    const targets = [...selected];
    if (targets.includes(seed.path)) {
      setAlert(t('diskGuard.findCopies.cannotDeleteSeed'));
      return;
    }
    if (!(await allowDeletion(targets))) return;
    if (!mounted.current) return;
    setAlert('');
    setReport(null);
    setDeleting(true);
    try {
      const answer = await invoke<DeleteReport>('diskguard_find_copies_delete', {
        request: { seed_path: seed.path, allowed_paths: nonSeed.map((e) => e.path), targets, task_id: makeTaskId('task_') },
      });
      if (!mounted.current) return;
      setReport(answer);
      const gone = new Set(answer?.deleted ?? []);
      setSelected((s) => new Set([...s].filter((p) => !gone.has(p))));
    } catch (e) {
      if (mounted.current) setAlert(findCopiesError(String(e), i18n.language));
    } finally {
      if (mounted.current) setDeleting(false);
    }
  };

  const badge = (e: CopyEntry) => {
    if (e.match_type === 'identical') return t('diskGuard.findCopies.badgeIdentical');
    if (e.match_type === 'similar') return t('diskGuard.findCopies.badgeSimilar', { percent: Math.round((e.similarity ?? 0) * 100) });
    return t('diskGuard.findCopies.badgeSeed');
  };
  const openButtons = (path: string) => (
    <>
      <button type="button" className="btn-icon" onClick={() => invoke('open_path', { path }).catch(() => {})}>
        {t('common.open')}
      </button>
      <button type="button" className="btn-icon" onClick={() => invoke('reveal_in_explorer', { path }).catch(() => {})}>
        {t('common.folder')}
      </button>
    </>
  );

  return (
    <div className="dg-tab-body" data-testid="dg-findcopies">
      <AlertLine message={alert} onClose={() => setAlert('')} />

      <div className="dg-panel" data-testid="dg-seed">
        <div className="dg-row">
          <span className="dg-card-name">{t('diskGuard.findCopies.seedFileLabel')}</span>
          <button type="button" className="btn" disabled={busy} onClick={browseSeed} data-testid="dg-browse-seed">
            {t('diskGuard.findCopies.browseSeed')}
          </button>
        </div>
        <div
          className={dragOver && !busy ? 'dg-drop over' : 'dg-drop'}
          onDragOver={(e) => {
            e.preventDefault();
            if (!busy) setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={() => setDragOver(false)}
          data-testid="dg-drop"
        >
          {t('diskGuard.findCopies.dropSeedHere')}
        </div>
        {resolving ? (
          <div className="text-adaptive-muted">{t('common.loading')}</div>
        ) : (
          seed && (
            <div className="dg-figures" data-testid="dg-seed-info">
              <span>
                {t('diskGuard.findCopies.seedDisplayPath') + ': '}
                <span className="dg-mono" data-testid="dg-seed-path">
                  {seed.path}
                </span>
              </span>
              <span>{t('diskGuard.findCopies.seedDisplaySize') + ': ' + formatSize(seed.size)}</span>
              <span>{t('diskGuard.findCopies.seedDisplayExt') + ': ' + (seed.ext ? '.' + seed.ext : '—')}</span>
            </div>
          )
        )}
      </div>

      <div className="dg-panel">
        <div className="dg-row">
          <span className="dg-card-name">{t('diskGuard.findCopies.searchDirsLabel')}</span>
          <span className={dirs.length >= MAX_SEARCH_DIRS ? 'dg-counter full' : 'dg-counter'} data-testid="dg-dir-count">
            {dirs.length + '/' + MAX_SEARCH_DIRS}
          </span>
        </div>
        <PathInput ref={dirsInput} rows={4} directory defaultValue={dirs.join('\n')} disabled={busy} onChange={dirsChanged} onBrowsePick={dirsChanged} testId="dg-dirs" />
        {dirs.length > MAX_SEARCH_DIRS && (
          <div className="dg-warning" data-testid="dg-dir-limit">
            {t('diskGuard.findCopies.searchDirsLimitReached')}
          </div>
        )}
        <label className="org-check">
          <input type="checkbox" checked={recursive} disabled={busy} onChange={(e) => setRecursive(e.target.checked)} />
          {t('diskGuard.findCopies.recursive')}
        </label>
      </div>

      <div className="dg-panel">
        <div className="dg-row">
          <span className="dg-card-name">{t('diskGuard.findCopies.matchMode')}</span>
          <label className="org-check">
            <input type="radio" name="dg-mode" checked={mode === 'exact'} disabled={busy} onChange={() => setMode('exact')} data-testid="dg-mode-exact" />
            {t('diskGuard.findCopies.matchModeExact')}
          </label>
          <label className="org-check">
            <input type="radio" name="dg-mode" checked={mode === 'similar'} disabled={busy} onChange={() => setMode('similar')} data-testid="dg-mode-similar" />
            {t('diskGuard.findCopies.matchModeSimilar')}
          </label>
        </div>
        {mode === 'similar' && (
          <label className="org-check">
            {t('diskGuard.findCopies.similarityThreshold', { percent: Number.isFinite(threshold) ? Math.round(threshold * 100) : '—' })}
            <input
              type="range"
              min={0}
              max={1}
              step={0.01}
              value={Number.isFinite(threshold) ? threshold : 0}
              disabled={busy}
              onChange={(e) => setThreshold(clampThreshold(Number(e.target.value)))}
              data-testid="dg-threshold"
            />
          </label>
        )}
        {!valid && <div className="dg-warning">{t('diskGuard.findCopies.invalidSimilarityThreshold')}</div>}
      </div>

      <div className="dg-row">
        <button type="button" className="btn btn-primary" disabled={scanning || !seed || !valid} onClick={scan} data-testid="dg-find">
          {scanning ? (
            <>
              <span className="dg-spinner" aria-hidden="true" />
              {t('diskGuard.findCopies.scanInProgress')}
            </>
          ) : results ? (
            t('diskGuard.findCopies.rescan')
          ) : (
            t('diskGuard.findCopies.startScan')
          )}
        </button>
        {scanning && (
          <button type="button" className="btn" onClick={cancel} data-testid="dg-find-cancel">
            {t('diskGuard.findCopies.cancelScan')}
          </button>
        )}
      </div>
      <ProgressBlock show={scanning} event={progress} prefix={FIND_COPIES} />

      {results && (
        <div className="dg-panel" data-testid="dg-results">
          {results.entries.length <= 1 ? (
            <div className="text-adaptive-muted">{t('diskGuard.findCopies.noResults')}</div>
          ) : (
            <div className="dg-list">
              <div className="dg-file" data-testid="dg-copy-seed">
                <span className="dg-badge">{t('diskGuard.findCopies.badgeSeed')}</span>
                <div className="dg-file-names">
                  <div className="dg-file-path">{results.entries[0].path}</div>
                  <div className="text-adaptive-muted">{time(results.entries[0].modified)}</div>
                </div>
                <span className="text-adaptive-muted">{formatSize(results.entries[0].size)}</span>
                {openButtons(results.entries[0].path)}
              </div>
              {nonSeed.map((e) => (
                <div key={e.path} className="dg-file" data-testid="dg-copy" data-path={e.path}>
                  <input type="checkbox" checked={selected.has(e.path)} disabled={busy} onChange={() => toggle(e.path)} aria-label={e.path} />
                  <span className="dg-badge" data-testid="dg-copy-badge">
                    {badge(e)}
                  </span>
                  <div className="dg-file-names">
                    <div className="dg-file-path">{e.path}</div>
                    <div className="text-adaptive-muted">{time(e.modified)}</div>
                  </div>
                  <span className="text-adaptive-muted">{formatSize(e.size)}</span>
                  {openButtons(e.path)}
                </div>
              ))}
            </div>
          )}
        </div>
      )}

      {nonSeed.length > 0 && (
        <div className="dg-panel" data-testid="dg-bulk">
          <div className="dg-row">
            <label className="org-check">
              <input
                ref={selectBox}
                type="checkbox"
                checked={allTicked}
                disabled={busy}
                onChange={() => setSelected(allTicked ? new Set() : new Set(nonSeed.map((e) => e.path)))}
                data-testid="dg-copies-all"
              />
              {t('diskGuard.findCopies.selectAll') + ' (' + tickedCount + '/' + nonSeed.length + ')'}
            </label>
            <button type="button" className="btn btn-danger" disabled={busy || tickedCount === 0 || !seed} onClick={bulkDelete} data-testid="dg-bulk-delete">
              {t('diskGuard.findCopies.bulkDelete', { count: tickedCount })}
            </button>
          </div>
          {tickedCount > 0 && <div className="text-adaptive-muted">{hint}</div>}
        </div>
      )}

      {report && (
        <div className="dg-panel" data-testid="dg-report">
          <div>{t('diskGuard.deleted', { count: report.deleted?.length ?? 0 })}</div>
          <div>{t('diskGuard.freed', { size: formatSize(report.freed_bytes) })}</div>
          {(report.failed?.length ?? 0) > 0 && (
            <>
              <div className="text-error">{t('diskGuard.errors', { count: report.failed.length })}</div>
              {report.failed.map((f) => (
                <div key={f.path} className="dg-file">
                  <span className="dg-file-path">{f.path}</span>
                  <span title={f.code}>{findCopiesError(f.code, i18n.language)}</span>
                </div>
              ))}
            </>
          )}
        </div>
      )}
    </div>
  );
}
