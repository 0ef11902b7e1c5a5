import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useDeletePolicy } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { splitLines } from '../../components/paths';
import { invoke, listen, type Unlisten } from '../../shell';
import { makeTaskId, makeTimedTaskId, type ProgressEvent } from '../../store/tasks';
import { AlertLine, allowDeletion, ProgressBlock } from '../diskguard/shared';
import {
  beginActive,
  beginGuard,
  endActive,
  endGuard,
  GROUPS_PER_PAGE,
  isCancelText,
  lines,
  pageRange,
  shortSize,
  TAB_KEYS,
  wasted,
  withKeptFirst,
  type DuplicateGroup,
} from './cleanModel';

interface DeleteReport {
  deleted: number;
  freed_bytes: number;
  errors: string[];
}

interface GroupProps {
  group: DuplicateGroup;
  kept: string;
  expanded: boolean;
  selected: boolean;
  disabled: boolean;
  onExpand(hash: string): void;
  onSelect(hash: string): void;
  onKeep(hash: string, path: string): void;
  onDeleteGroup(group: DuplicateGroup): void;
  onDeleteFile(group: DuplicateGroup, path: string): void;
}

const GroupRow = memo(function GroupRow({ group, kept, expanded, selected, disabled, onExpand, onSelect, onKeep, onDeleteGroup, onDeleteFile }: GroupProps) {
  const { t } = useTranslation();
  const reclaim = Math.max(0, (group.size || 0) * (group.files.length - 1));
  return (
    <div className="dg-panel" data-testid="dup-group" data-hash={group.hash}>
      <div className="dg-row">
        <input type="checkbox" checked={selected} disabled={disabled} onChange={() => onSelect(group.hash)} aria-label={group.hash} />
        <button type="button" className="org-group-toggle ce-toggle" aria-expanded={expanded} onClick={() => onExpand(group.hash)}>
          <span className="dg-mono">{group.hash.slice(0, 8) + '…'}</span>
          <span>{group.files.length + ' ' + t('diskGuard.filesCount')}</span>
          <span className="text-adaptive-muted">{shortSize(group.size)}</span>
          <span className="text-error">{'-' + shortSize(reclaim)}</span>
          <span>{expanded ? '▲' : '▼'}</span>
        </button>
        <button type="button" className="btn-icon" disabled={disabled} title={t('diskGuard.deleteGroup')} onClick={() => onDeleteGroup(group)} data-testid="dup-delete-group">
          🗑️
        </button>
      </div>
      {expanded &&
        group.files.map((f) => {
          const isKept = f.path === kept;
          return (
            <div key={f.path} className="dg-file" data-testid="dup-file" data-path={f.path}>
              <button type="button" className="btn-icon" disabled={isKept || disabled} title={t('diskGuard.clickToKeep')} onClick={() => onKeep(group.hash, f.path)} data-testid="dup-keep">
                {isKept ? '✓' : t('diskGuard.keep')}
              </button>
              <div className="dg-file-names">
                <div>
                  {f.name} <span className="dg-badge">{isKept ? t('diskGuard.keep') : t('diskGuard.delete')}</span>
                </div>
                <div className="dg-file-path text-adaptive-muted">{f.path}</div>
              </div>
              <span className="text-adaptive-muted">{shortSize(f.size)}</span>
              <button type="button" className="btn-icon" onClick={() => invoke('open_path', { path: f.path }).catch(() => {})}>
                {t('common.open')}
              </button>
              <button type="button" className="btn-icon" onClick={() => invoke('reveal_in_explorer', { path: f.path }).catch(() => {})}>
                {t('common.folder')}
              </button>
              {!isKept && (
                <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDeleteFile(group, f.path)} data-testid="dup-delete-file">
                  {t('common.delete')}
                </button>
              )}
            </div>
          );
        })}
    </div>
  );
});

export default function DuplicatesTab() {
  const { t } = useTranslation();
  const { hint } = useDeletePolicy();
  const source = useRef<PathInputHandle>(null);
  const [exclude, setExclude] = useState('');
  const [subdirs, setSubdirs] = useState(true);
  const [result, setResult] = useState<{ groups: DuplicateGroup[]; total_wasted: number } | null>(null);
  const [kept, setKept] = useState<Map<string, string>>(new Map());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [page, setPage] = useState(0);
  const [report, setReport] = useState<DeleteReport | null>(null);
  const [scanning, setScanning] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [showProgress, setShowProgress] = useState(false);
  const [progress, setProgress] = useState<ProgressEvent | null>(null);
  const [alert, setAlert] = useState('');
  const taskRef = useRef('');
  const mounted = useRef(true);
  const busy = scanning || deleting;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    listen<ProgressEvent>('progress_event', (event) => {
      const id = taskRef.current;
      if (!event || !id || !(event.task_id === id || event.task_id.startsWith(id))) return;
      setProgress(event);
      if (event.stage === 'done') setShowProgress(false);
    })
      .then((fn) => (alive ? (unlisten = fn) : fn()))
      .catch(() => {});
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  const start = (id: string, description: string) => {
    taskRef.current = id;
    beginGuard(id, description);
    beginActive(TAB_KEYS.duplicates, id);
  };
  const end = (id: string) => {
    endGuard(id);
    endActive(TAB_KEYS.duplicates, id);
  };

  const scan = async () => {
    setAlert('');
    const folders = splitLines(source.current?.getText() ?? '');
    if (folders.length === 0) return setAlert(t('diskGuard.selectDirectoryFirst'));
    const id = makeTimedTaskId('dup_scan_');
    setResult(null);
    setReport(null);
    setExpanded(new Set());
    setKept(new Map());
    setSelected(new Set());
    setPage(0);
    setProgress(null);
    setShowProgress(true);
    setScanning(true);
    start(id, t('diskGuard.scanning'));
    try {
      const answer = await invoke<{ groups: DuplicateGroup[]; total_wasted: number; cancelled?: boolean }>('diskguard_scan_duplicates', {
        request: { path: folders[0], paths: folders, include_subdirs: subdirs, exclude_dirs: lines(exclude), task_id: id },
      });
      if (!mounted.current) return;
      const groups = Array.isArray(answer?.groups) ? answer.groups : [];
      setResult({ groups, total_wasted: answer?.total_wasted ?? wasted(groups) });
      setKept(new Map(groups.filter((g) => g.files.length > 0).map((g) => [g.hash, g.files[0].path])));
      if (answer?.cancelled) setAlert(t('diskGuard.scanCancelled', { count: groups.length }));
    } catch (e) {
      const text = String(e);
      if (mounted.current && !isCancelText(text)) setAlert(text);
    } finally {
      end(id);
      if (mounted.current) {
        setScanning(false);
        setShowProgress(false);
      }
    }
  };

  const cancel = () => {
    if (taskRef.current) invoke('cancel_task', { taskId: taskRef.current }).catch(() => {});
  };

  const keptOf = useCallback((g: DuplicateGroup) => kept.get(g.hash) ?? g.files[0]?.path, [kept]);

  // Drops groups left with fewer than two files and recounts the waste.
  const update = (fn: (groups: DuplicateGroup[]) => DuplicateGroup[]) =>
    setResult((r) => {
      if (!r) return r;
      const groups = fn(r.groups).filter((g) => g.files.length >= 2);
      return { groups, total_wasted: wasted(groups) };
    });

  const runDelete = async (groups: DuplicateGroup[], after: () => void, asReport: boolean) => {
    const id = makeTaskId('task_');
    if (asReport) {
      setReport(null);
      setProgress(null);
      setShowProgress(true);
    }
    setAlert('');
    setDeleting(true);
    start(id, t('diskGuard.deleting'));
    try {
      const answer = await invoke<DeleteReport>('diskguard_delete_duplicates', {
        request: { groups: groups.map((g) => withKeptFirst(g, keptOf(g))), task_id: id },
      });
      if (!mounted.current) return;
      after();
      if (asReport) setReport(answer);
      else if ((answer?.errors?.length ?? 0) > 0) setAlert(answer.errors.join('; '));
    } catch (e) {
      if (mounted.current) setAlert(String(e));
    } finally {
      end(id);
      if (mounted.current) {
        setDeleting(false);
        setShowProgress(false);
      }
    }
  };

  const surplus = (groups: DuplicateGroup[]) => groups.flatMap((g) => g.files.filter((f) => f.path !== keptOf(g)).map((f) => f.path));

  const deleteGroup = useCallback(
    async (group: DuplicateGroup) => {
      const doomed = surplus([group]);
      if (doomed.length === 0) return;
      if (!(await allowDeletion(doomed)) || !mounted.current) return;
      const keep = keptOf(group);
      await runDelete([group], () => update((gs) => gs.map((g) => (g.hash === group.hash ? { ...g, files: g.files.filter((f) => f.path === keep) } : g))), false);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [keptOf],
  );

  const deleteFile = useCallback(async (group: DuplicateGroup, path: string) => {
    if (!(await allowDeletion([path])) || !mounted.current) return;
    try {
      await invoke('delete_path', { path, scanned: true });
      if (!mounted.current) return;
      update((gs) => gs.map((g) => (g.hash === group.hash ? { ...g, files: g.files.filter((f) => f.path !== path) } : g)));
    } catch (e) {
      if (mounted.current) setAlert(String(e));
    }
  }, []);

  const deleteSelected = async () => {
    if (!result) return;
    const chosen = result.groups.filter((g) => selected.has(g.hash));
    if (chosen.length === 0) return;
    if (!(await allowDeletion(surplus(chosen))) || !mounted.current) return;
    const hashes = new Set(chosen.map((g) => g.hash));
    await runDelete(
      chosen,
      () => {
        update((gs) => gs.filter((g) => !hashes.has(g.hash)));
        setSelected(new Set());
      },
      true,
    );
  };

  const deleteAll = async () => {
    if (!result || result.groups.length === 0) return setAlert(t('diskGuard.noDuplicatesToDelete'));
    const all = result.groups;
    if (!(await allowDeletion(surplus(all))) || !mounted.current) return;
    await runDelete(
      all,
      () => {
        setResult(null);
        setExpanded(new Set());
        setKept(new Map());
        setSelected(new Set());
      },
      true,
    );
  };

  const toggleIn = (set: (fn: (s: ReadonlySet<string>) => ReadonlySet<string>) => void) => (hash: string) =>
    set((s) => {
      const next = new Set(s);
      if (next.has(hash)) next.delete(hash);
      else next.add(hash);
      return next;
    });
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const onExpand = useCallback(toggleIn(setExpanded), []);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const onSelect = useCallback(toggleIn(setSelected), []);
  const onKeep = useCallback((hash: string, path: string) => setKept((m) => new Map(m).set(hash, path)), []);

  const groups = result?.groups ?? [];
  const range = pageRange(page, groups.length);
  const shown = groups.slice((range.first || 1) - 1, range.last);
  const allSelected = groups.length > 0 && groups.every((g) => selected.has(g.hash));
  const someSelected = groups.some((g) => selected.has(g.hash));
  const headBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (headBox.current) headBox.current.indeterminate = someSelected && !allSelected;
  }, [someSelected, allSelected]);

  return (
    <div className="ce-tab" data-testid="ce-duplicates">
      <AlertLine message={alert} onClose={() => setAlert('')} />
      <div className="ce-inputs">
        <PathInput ref={source} label={t('diskGuard.scanDirectory')} placeholder={t('diskGuard.multiDirPlaceholder')} rows={3} disabled={busy} testId="dup-source" />
        <label className="ce-stack">
          <span className="text-adaptive-secondary">{t('diskGuard.excludeDirs')}</span>
          <textarea rows={3} spellCheck={false} value={exclude} disabled={busy} placeholder={t('diskGuard.excludeDirsPlaceholder')} onChange={(e) => setExclude(e.target.value)} />
        </label>
      </div>
      <div className="dg-row">
        <label className="ce-check">
          <input type="checkbox" checked={subdirs} disabled={busy} onChange={(e) => setSubdirs(e.target.checked)} />
          {t('diskGuard.includeSubdirs')}
        </label>
        <button type="button" className="btn btn-primary" disabled={busy} onClick={scan} data-testid="dup-scan">
          {scanning ? (
            <>
              <span className="dg-spinner" aria-hidden="true" />
              {t('diskGuard.scanning')}
            </>
          ) : (
            t('diskGuard.scanDuplicates')
          )}
        </button>
        {scanning && (
          <button type="button" className="btn" onClick={cancel} data-testid="dup-cancel">
            {t('diskGuard.cancel')}
          </button>
        )}
      </div>
      <ProgressBlock show={showProgress || deleting} event={progress} prefix="diskGuard" />

      {!result && !scanning && !report && <EmptyState icon="👯" title={t('diskGuard.beforeScanDupTitle')} hint={t('diskGuard.beforeScanDupHint')} compact />}

      {result && (
        <div className="dg-list" data-testid="dup-result">
          <div data-testid="dup-wasted">{t('diskGuard.totalWasted', { size: shortSize(result.total_wasted) })}</div>
          {groups.length === 0 ? (
            <EmptyState title={t('diskGuard.noDuplicates')} hint={t('diskGuard.noDuplicatesHint')} compact />
          ) : (
            <>
              <div className="dg-row">
                <input
                  ref={headBox}
                  type="checkbox"
                  checked={allSelected}
                  disabled={busy}
                  onChange={() => setSelected(allSelected ? new Set() : new Set(groups.map((g) => g.hash)))}
                  data-testid="dup-select-all"
                />
                <span className="dg-card-name">{t('diskGuard.duplicateGroups')}</span>
                {someSelected && <span>{[...selected].filter((h) => groups.some((g) => g.hash === h)).length + '/' + groups.length}</span>}
                <span className="text-adaptive-muted" data-testid="dup-group-count">
                  {groups.length + ' ' + t('diskGuard.groups')}
                </span>
              </div>
              {shown.map((g) => (
                <GroupRow
                  key={g.hash}
                  group={g}
                  kept={keptOf(g) ?? ''}
                  expanded={expanded.has(g.hash)}
                  selected={selected.has(g.hash)}
                  disabled={busy}
                  onExpand={onExpand}
                  onSelect={onSelect}
                  onKeep={onKeep}
                  onDeleteGroup={deleteGroup}
                  onDeleteFile={deleteFile}
                />
              ))}
              {groups.length > GROUPS_PER_PAGE && (
                <div className="dg-row" data-testid="dup-pager">
                  <button type="button" className="btn-icon" disabled={range.page <= 0} onClick={() => setPage(range.page - 1)} data-testid="dup-prev">
                    ‹
                  </button>
                  <span data-testid="dup-range">{range.first + '–' + range.last + ' / ' + groups.length}</span>
                  <button type="button" className="btn-icon" disabled={range.page >= range.pages - 1} onClick={() => setPage(range.page + 1)} data-testid="dup-next">
                    ›
                  </button>
                </div>
              )}
              <div className="text-adaptive-muted">{hint}</div>
              <div className="dg-row">
                {someSelected && (
                  <button type="button" className="btn btn-danger" disabled={busy} onClick={deleteSelected} data-testid="dup-delete-selected">
                    {'🗑️ ' + t('diskGuard.deleteGroup') + ' (' + selected.size + ')'}
                  </button>
                )}
                <button type="button" className="btn btn-danger" disabled={busy} onClick={deleteAll} data-testid="dup-delete-all">
                  {deleting ? (
                    <>
                      <span className="dg-spinner" aria-hidden="true" />
                      {t('diskGuard.deleting')}
                    </>
                  ) : (
                    t('diskGuard.deleteDuplicates')
                  )}
                </button>
              </div>
            </>
          )}
        </div>
      )}

      {report && (
        <div className="dg-panel" data-testid="dup-report">
          <div className="text-success">{'✓ ' + t('diskGuard.deletionDone')}</div>
          <div>{t('diskGuard.deleted', { count: report.deleted })}</div>
          <div>{t('diskGuard.freed', { size: shortSize(report.freed_bytes) })}</div>
          {(report.errors?.length ?? 0) > 0 && <div className="text-error">{t('diskGuard.errors', { count: report.errors.length })}</div>}
        </div>
      )}
    </div>
  );
}
