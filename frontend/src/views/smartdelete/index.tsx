import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import EmptyState from '../../components/EmptyState';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { checkPathsAreDirectories, parsePathError, splitLines } from '../../components/paths';
import { invoke } from '../../shell';
import { formatSize, SMART_DELETE_TASK_ID } from '../../store/tasks';
import '../diskguard/diskguard.css';
import { dateText, percentText, THRESHOLDS, thresholdTip } from './smartModel';

interface FileInfo {
  path: string;
  name: string;
  size: number;
  modified: number;
}

interface SimilarGroup {
  base_file: FileInfo;
  similar_files: { info: FileInfo; similarity_score: number }[];
  similarity: number;
}

export default function SmartDeleteView() {
  const { t } = useTranslation();
  const source = useRef<PathInputHandle>(null);
  const [threshold, setThreshold] = useState(0.8);
  const [recursive, setRecursive] = useState(true);
  const [groups, setGroups] = useState<SimilarGroup[]>([]);
  const [scanned, setScanned] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [scanning, setScanning] = useState(false);
  const [alert, setAlert] = useState('');
  const mounted = useRef(true);
  const cancelled = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const scan = async () => {
    const folders = splitLines(source.current?.getText() ?? '');
    if (folders.length === 0) return setAlert(t('smartDelete.selectDirectoryFirst'));
    const check = await checkPathsAreDirectories(folders);
    if (!check.valid) return setAlert(t(check.key, check.params));
    setAlert('');
    setScanning(true);
    setGroups([]);
    setScanned(false);
    setExpanded(new Set());
    cancelled.current = false;
    const found: SimilarGroup[] = [];
    let current = folders[0];
    try {
      for (const path of folders) {
        current = path;
        const answer = await invoke<{ groups: SimilarGroup[] }>('smartdelete_scan', { request: { path, threshold, recursive } });
        found.push(...(Array.isArray(answer?.groups) ? answer.groups : []));
        // A cancelled scan answers the groups it found so far: they are shown, no later folder is scanned.
        if (cancelled.current) break;
      }
      if (!mounted.current) return;
      setGroups(found);
      setScanned(true);
    } catch (e) {
      const d = parsePathError(e, current);
      if (mounted.current) setAlert(t(d.key, d.params));
    } finally {
      if (mounted.current) setScanning(false);
    }
  };

  const toggle = (i: number) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(i)) next.delete(i);
      else next.add(i);
      return next;
    });
  const fail = (e: unknown) => setAlert(String(e));
  const buttons = (path: string) => (
    <>
      <button type="button" className="btn-icon" title={t('common.open')} onClick={() => invoke('open_path', { path }).catch(fail)}>
        ▶
      </button>
      <button type="button" className="btn-icon" onClick={() => invoke('reveal_in_explorer', { path }).catch(fail)}>
        {t('common.folder')}
      </button>
    </>
  );
  const similarCount = groups.reduce((n, g) => n + (g.similar_files?.length ?? 0), 0);

  return (
    <div className="diskguard" data-testid="smartdelete">
      <h1 className="dg-title">{t('smartDelete.title')}</h1>
      {alert !== '' && (
        <div className="dg-alert" role="alert" data-testid="sd-alert">
          <div className="dg-alert-text">{alert}</div>
          <button type="button" className="btn-icon" onClick={() => setAlert('')} aria-label={t('common.close')}>
            ✕
          </button>
        </div>
      )}
      <PathInput ref={source} label={t('smartDelete.scanDirectory')} placeholder={t('smartDelete.noDirectorySelected')} rows={3} disabled={scanning} testId="sd-source" />
      <div className="dg-row">
        <span className="text-adaptive-secondary">{t('smartDelete.threshold')}</span>
        {THRESHOLDS.map((v) => (
          <button
            key={v}
            type="button"
            className={v === threshold ? 'btn btn-primary' : 'btn'}
            aria-pressed={v === threshold}
            title={t(thresholdTip(v))}
            disabled={scanning}
            onClick={() => setThreshold(v)}
            data-threshold={v}
          >
            {percentText(v)}
          </button>
        ))}
      </div>
      <label className="org-check" title={t('smartDelete.includeSubdirsHint')}>
        <input type="checkbox" checked={recursive} disabled={scanning} onChange={(e) => setRecursive(e.target.checked)} />
        {t('smartDelete.includeSubdirs')}
      </label>
      <div className="text-adaptive-muted">{t('smartDelete.thresholdHint')}</div>
      <div className="dg-row">
        <button type="button" className="btn btn-primary" disabled={scanning} onClick={scan} data-testid="sd-scan">
          {scanning ? (
            <>
              <span className="dg-spinner" aria-hidden="true" />
              {t('smartDelete.scanning')}
            </>
          ) : (
            t('smartDelete.scan')
          )}
        </button>
        {scanning && (
          <button type="button" className="btn" onClick={() => {
              cancelled.current = true;
              invoke('cancel_task', { taskId: SMART_DELETE_TASK_ID }).catch(() => {});
            }} data-testid="sd-cancel">
            {t('diskGuard.cancel')}
          </button>
        )}
      </div>

      {!scanned && !scanning && <EmptyState icon="🔍" title={t('smartDelete.beforeScanTitle')} hint={t('smartDelete.beforeScanHint')} compact />}
      {scanned && (
        <div className="dg-list" data-testid="sd-result">
          <div className="dg-row">
            <span className="dg-card-name">{t('smartDelete.resultTitle')}</span>
            <span data-testid="sd-counts">{groups.length + ' ' + t('smartDelete.groups') + ' · ' + similarCount + ' ' + t('smartDelete.similarFiles')}</span>
          </div>
          {groups.length === 0 ? (
            <EmptyState title={t('smartDelete.noSimilarFiles')} hint={t('smartDelete.noSimilarFilesHint')} compact />
          ) : (
            <>
              <div className="dg-row">
                <button type="button" className="btn-icon" onClick={() => setExpanded(new Set(groups.map((_, i) => i)))}>
                  {t('smartDelete.expandAll')}
                </button>
                <button type="button" className="btn-icon" onClick={() => setExpanded(new Set())}>
                  {t('smartDelete.collapseAll')}
                </button>
              </div>
              {groups.map((g, i) => (
                <div key={i} className="dg-panel" data-testid="sd-group">
                  <button type="button" className="org-group-toggle" aria-expanded={expanded.has(i)} onClick={() => toggle(i)}>
                    <span className="dg-card-name">{g.base_file.name}</span>
                    <span className="dg-badge">{t('smartDelete.baseFile')}</span>
                    <span className="text-adaptive-muted">{formatSize(g.base_file.size)}</span>
                    <span>{(g.similar_files?.length ?? 0) + ' ' + t('smartDelete.similarFiles')}</span>
                    <span data-testid="sd-group-similarity">{percentText(g.similarity)}</span>
                    <span>{expanded.has(i) ? '▲' : '▼'}</span>
                  </button>
                  {expanded.has(i) && (
                    <div className="dg-list">
                      <div className="dg-file">
                        <div className="dg-file-names">
                          <div className="dg-file-path">{g.base_file.path}</div>
                        </div>
                        <span className="text-adaptive-muted">{dateText(g.base_file.modified)}</span>
                        {buttons(g.base_file.path)}
                      </div>
                      {(g.similar_files ?? []).map((s) => (
                        <div key={s.info.path} className="dg-file" data-testid="sd-similar">
                          <div className="dg-file-names">
                            <div>{s.info.name}</div>
                            <div className="dg-file-path text-adaptive-muted">{s.info.path}</div>
                          </div>
                          <span className="text-adaptive-muted">{formatSize(s.info.size)}</span>
                          <span className="text-adaptive-muted">{dateText(s.info.modified)}</span>
                          <span data-testid="sd-score">{percentText(s.similarity_score)}</span>
                          {buttons(s.info.path)}
                        </div>
                      ))}
                    </div>
                  )}
                </div>
              ))}
            </>
          )}
        </div>
      )}
    </div>
  );
}
