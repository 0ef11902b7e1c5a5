import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useDeletePolicy } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { checkPathsAreDirectories, parsePathError, splitLines } from '../../components/paths';
import { confirm, invoke, listen, type Unlisten } from '../../shell';
import { useAppStore } from '../../store/appStore';
import { makeTaskId, type ProgressEvent } from '../../store/tasks';
import { AlertLine, FolderRow, ProgressBlock } from '../diskguard/shared';
import { beginActive, beginGuard, endActive, endGuard, lines, readDays, shortSize, TAB_KEYS } from './cleanModel';

interface ColdFile {
  info: { path: string; name: string; size: number };
  days_since_access: number;
}

interface MigrateReport {
  migrated: number;
  skipped: number;
  errors: string[];
}

interface RowProps {
  file: ColdFile;
  checked: boolean;
  disabled: boolean;
  onToggle(path: string): void;
  onDelete(path: string): void;
  onError(text: string): void;
}

const ColdRow = memo(function ColdRow({ file, checked, disabled, onToggle, onDelete, onError }: RowProps) {
  const { t } = useTranslation();
  const path = file.info.path;
  return (
    <div className="dg-file" data-testid="cold-row" data-path={path}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={() => onToggle(path)} aria-label={file.info.name} />
      <div className="dg-file-names">
        <div>{file.info.name}</div>
        <div className="dg-file-path text-adaptive-muted">{path}</div>
      </div>
      <span className="text-adaptive-muted">{shortSize(file.info.size)}</span>
      <span className="text-adaptive-muted">{file.days_since_access + ' ' + t('diskGuard.daysAgo')}</span>
      <button type="button" className="btn-icon" onClick={() => invoke('open_path', { path }).catch((e) => onError(String(e)))}>
        {t('common.open')}
      </button>
      <button type="button" className="btn-icon" onClick={() => invoke('reveal_in_explorer', { path }).catch((e) => onError(String(e)))}>
        {t('common.folder')}
      </button>
      <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDelete(path)}>
        {t('common.delete')}
      </button>
    </div>
  );
});

export default function ColdTab() {
  const { t } = useTranslation();
  const { hint } = useDeletePolicy();
  const source = useRef<PathInputHandle>(null);
  const [exclude, setExclude] = useState('');
  const [days, setDays] = useState(90);
  const [subdirs, setSubdirs] = useState(true);
  const [result, setResult] = useState<{ files: ColdFile[]; total_size: number } | null>(null);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [filter, setFilter] = useState('');
  const [archive, setArchive] = useState('');
  const [report, setReport] = useState<MigrateReport | null>(null);
  const [scanning, setScanning] = useState(false);
  const [migrating, setMigrating] = useState(false);
  const [showProgress, setShowProgress] = useState(false);
  const [progress, setProgress] = useState<ProgressEvent | null>(null);
  const [alert, setAlert] = useState('');
  const [taskId, setTaskId] = useState(() => useAppStore.getState().activeTaskIds[TAB_KEYS.cold] ?? '');
  // The followed migration: the one re-attached on mount, then each one from its start. A
  // render never writes it, so one that still holds an older id cannot hide this one's end.
  const taskRef = useRef(taskId);
  const scanSeq = useRef(0);
  const mounted = useRef(true);
  const record = useAppStore((s) => (taskId ? s.progress.get(taskId) : undefined));
  const stillActive = useAppStore((s) => taskId !== '' && s.activeTaskIds[TAB_KEYS.cold] === taskId);
  // A migration started by an earlier mount: a record not yet done, or none yet while it holds its id.
  const attached = !migrating && (record ? !record.completed : stillActive);
  const busy = scanning || migrating || attached;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const finish = useCallback((id: string) => {
    endGuard(id);
    endActive(TAB_KEYS.cold, id);
    if (mounted.current && taskRef.current === id) {
      setMigrating(false);
      setShowProgress(false);
    }
  }, []);

  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    listen<ProgressEvent>('progress_event', (event) => {
      if (!event || !taskRef.current || event.task_id !== taskRef.current) return;
      setProgress(event);
      if (event.stage === 'done') finish(event.task_id);
    })
      .then((fn) => (alive ? (unlisten = fn) : fn()))
      .catch(() => {});
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [finish]);

  const scan = async () => {
    setAlert('');
    const folders = splitLines(source.current?.getText() ?? '');
    if (folders.length === 0) return setAlert(t('diskGuard.selectDirectoryFirst'));
    const check = await checkPathsAreDirectories(folders);
    if (!check.valid) return setAlert(t(check.key, check.params));
    const seq = ++scanSeq.current;
    setResult(null);
    setReport(null);
    setSelection(new Set());
    setFilter('');
    setScanning(true);
    const files: ColdFile[] = [];
    let total = 0;
    let current = folders[0];
    try {
      for (const path of folders) {
        if (seq !== scanSeq.current) return;
        current = path;
        const answer = await invoke<{ files: ColdFile[]; total_size: number }>('diskguard_scan_cold', {
          request: { path, days_threshold: days, include_subdirs: subdirs, exclude_dirs: lines(exclude) },
        });
        if (seq !== scanSeq.current) return;
        files.push(...(Array.isArray(answer?.files) ? answer.files : []));
        total += answer?.total_size ?? 0;
      }
      if (!mounted.current) return;
      setResult({ files, total_size: total });
      setSelection(new Set(files.map((f) => f.info.path)));
    } catch (e) {
      if (mounted.current && seq === scanSeq.current) {
        const d = parsePathError(e, current);
        setAlert(t(d.key, d.params));
      }
    } finally {
      if (mounted.current && seq === scanSeq.current) setScanning(false);
    }
  };

  // The back-end call runs to its end; its answer is dropped.
  const cancelScan = () => {
    scanSeq.current++;
    setScanning(false);
  };

  const toggle = useCallback(
    (path: string) =>
      setSelection((s) => {
        const next = new Set(s);
        if (next.has(path)) next.delete(path);
        else next.add(path);
        return next;
      }),
    [],
  );

  const hintRef = useRef(hint);
  hintRef.current = hint;
  const deleteOne = useCallback(
    async (path: string) => {
      if (!(await confirm(t('diskGuard.deleteFile') + '?\n' + path + '\n\n' + hintRef.current))) return;
      try {
        await invoke('delete_path', { path, scanned: true });
        if (!mounted.current) return;
        setResult((r) => {
          if (!r) return r;
          const gone = r.files.find((f) => f.info.path === path);
          return { files: r.files.filter((f) => f.info.path !== path), total_size: Math.max(0, r.total_size - (gone?.info.size ?? 0)) };
        });
        setSelection((s) => {
          const next = new Set(s);
          next.delete(path);
          return next;
        });
      } catch (e) {
        if (mounted.current) setAlert(String(e));
      }
    },
    [t],
  );
  const showError = useCallback((text: string) => mounted.current && setAlert(text), []);

  const visible = useMemo(() => {
    if (!result) return [];
    const needle = filter.trim().toLowerCase();
    if (needle === '') return result.files;
    return result.files.filter((f) => f.info.name.toLowerCase().includes(needle) || f.info.path.toLowerCase().includes(needle));
  }, [result, filter]);
  const visibleTicked = visible.reduce((n, f) => (selection.has(f.info.path) ? n + 1 : n), 0);
  const allVisible = visible.length > 0 && visibleTicked === visible.length;
  const toggleVisible = () =>
    setSelection((s) => {
      const next = new Set(s);
      for (const f of visible) {
        if (allVisible) next.delete(f.info.path);
        else next.add(f.info.path);
      }
      return next;
    });

  const migrate = async () => {
    setAlert('');
    if (!result || selection.size === 0) return setAlert(t('diskGuard.noFilesToMigrate'));
    if (archive.trim() === '') return setAlert(t('diskGuard.selectArchiveFirst'));
    const id = makeTaskId('task_');
    setTaskId(id);
    taskRef.current = id;
    setReport(null);
    setProgress(null);
    setShowProgress(true);
    setMigrating(true);
    beginGuard(id, t('diskGuard.migrating'));
    beginActive(TAB_KEYS.cold, id);
    const files = result.files.map((f) => f.info.path).filter((p) => selection.has(p));
    try {
      const answer = await invoke<MigrateReport>('diskguard_migrate_cold', { request: { files, archive_path: archive, task_id: id } });
      if (mounted.current && taskRef.current === id) setReport(answer);
    } catch (e) {
      // A failed call sends no "done": the progress block goes with the failure.
      if (mounted.current && taskRef.current === id) {
        setAlert(String(e));
        setShowProgress(false);
      }
    } finally {
      endGuard(id);
      endActive(TAB_KEYS.cold, id);
      if (mounted.current && taskRef.current === id) setMigrating(false);
    }
  };

  return (
    <div className="ce-tab" data-testid="ce-cold">
      <AlertLine message={alert} onClose={() => setAlert('')} />
      <div className="ce-inputs">
        <PathInput ref={source} label={t('diskGuard.scanDirectory')} placeholder={t('diskGuard.multiDirPlaceholder')} rows={3} disabled={busy} testId="cold-source" />
        <label className="ce-stack">
          <span className="text-adaptive-secondary">{t('diskGuard.excludeDirs')}</span>
          <textarea rows={3} spellCheck={false} value={exclude} disabled={busy} placeholder={t('diskGuard.excludeDirsPlaceholder')} onChange={(e) => setExclude(e.target.value)} data-testid="cold-exclude" />
        </label>
      </div>
      <div className="dg-row">
        <label className="ce-check">
          {t('diskGuard.daysThreshold')}
          <input type="number" min={1} max={3650} className="ce-number" value={days} disabled={busy} onChange={(e) => setDays(readDays(e.target.value))} data-testid="cold-days" />
          {t('diskGuard.days')}
        </label>
        <label className="ce-check">
          <input type="checkbox" checked={subdirs} disabled={busy} onChange={(e) => setSubdirs(e.target.checked)} />
          {t('diskGuard.includeSubdirs')}
        </label>
        <button type="button" className="btn btn-primary" disabled={busy} onClick={scan} data-testid="cold-scan">
          {scanning ? (
            <>
              <span className="dg-spinner" aria-hidden="true" />
              {t('diskGuard.scanning')}
            </>
          ) : (
            t('diskGuard.scan')
          )}
        </button>
        {scanning && (
          <button type="button" className="btn" onClick={cancelScan} data-testid="cold-cancel">
            {t('diskGuard.cancel')}
          </button>
        )}
      </div>

      {!result && !scanning && <EmptyState icon="🧊" title={t('diskGuard.beforeScanColdTitle')} hint={t('diskGuard.beforeScanColdHint')} compact />}

      {result && (
        <div className="dg-panel" data-testid="cold-result">
          <div className="dg-row">
            <span className="dg-card-name">{t('diskGuard.coldFilesResult')}</span>
            <span data-testid="cold-count">{result.files.length + ' ' + t('diskGuard.filesFound')}</span>
            <span className="text-adaptive-muted">{shortSize(result.total_size)}</span>
          </div>
          {result.files.length === 0 ? (
            <EmptyState title={t('diskGuard.noColdFiles')} hint={t('diskGuard.noColdFilesHint')} compact />
          ) : (
            <>
              <div className="dg-row">
                <input type="text" value={filter} placeholder={t('diskGuard.filterPlaceholder')} onChange={(e) => setFilter(e.target.value)} data-testid="cold-filter" />
                {filter !== '' && (
                  <button type="button" className="btn-icon" onClick={() => setFilter('')} aria-label={t('common.close')}>
                    ✕
                  </button>
                )}
                <label className="ce-check">
                  <input type="checkbox" checked={allVisible} disabled={busy} onChange={toggleVisible} data-testid="cold-select-all" />
                  <span data-testid="cold-selected">{t('diskGuard.selectAll') + ' (' + selection.size + '/' + result.files.length + ')'}</span>
                </label>
              </div>
              <div className="dg-list">
                {visible.map((f) => (
                  <ColdRow key={f.info.path} file={f} checked={selection.has(f.info.path)} disabled={busy} onToggle={toggle} onDelete={deleteOne} onError={showError} />
                ))}
              </div>
              <FolderRow
                label={t('diskGuard.archiveDirectory')}
                value={archive}
                placeholder={t('diskGuard.selectArchiveDirectory')}
                buttonLabel={t('diskGuard.selectDirectory')}
                disabled={busy}
                onChange={setArchive}
                testId="cold-archive"
              />
              <div>
                <button type="button" className="btn btn-primary" disabled={busy} onClick={migrate} data-testid="cold-migrate">
                  {migrating ? (
                    <>
                      <span className="dg-spinner" aria-hidden="true" />
                      {t('diskGuard.migrating')}
                    </>
                  ) : (
                    t('diskGuard.migrate') + ' (' + selection.size + ')'
                  )}
                </button>
              </div>
            </>
          )}
        </div>
      )}

      <ProgressBlock show={showProgress || migrating} event={progress} prefix="diskGuard" />
      {attached && !showProgress && (
        <div className="text-adaptive-secondary" data-testid="cold-background">
          {t('diskGuard.migrating') + ' ' + (record?.processed_files ?? 0) + ' / ' + (record?.total_files ?? 0)}
        </div>
      )}

      {report && (
        <div className="dg-panel" data-testid="cold-report">
          <div className="text-success">{'✓ ' + t('diskGuard.migrationDone')}</div>
          <div>{t('diskGuard.migrated', { count: report.migrated })}</div>
          <div>{t('diskGuard.skipped', { count: report.skipped })}</div>
          {(report.errors?.length ?? 0) > 0 && <div className="text-error">{t('diskGuard.errors', { count: report.errors.length })}</div>}
          {(report.errors ?? []).map((e, i) => (
            <div key={i} className="text-error dg-mono">
              {e}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
