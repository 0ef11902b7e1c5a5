import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DeletePolicyBadge } from '../../components/deletePolicy';
import Dialog from '../../components/Dialog';
import { invoke, listen, type Unlisten } from '../../shell';
import { formatSize, TOP_FILES_TASK_ID } from '../../store/tasks';
import { decodeAlert, driveErrorIsPermission, formatGb, formatRate, usageTone, usageWidth, wearTone } from './diskGuardModel';
import { AlertLine } from './shared';
import { k } from '../../i18n/keys';

interface DiskInfo {
  mount_point: string;
  name: string;
  file_system: string;
  total_bytes: number;
  used_bytes: number;
  available_bytes: number;
  usage_ratio: number;
  is_removable: boolean;
}

interface DiskIoRate {
  mount_point: string;
  name: string;
  read_bytes_per_sec: number;
  write_bytes_per_sec: number;
}

interface DiskHealth {
  device_id: string;
  model: string;
  serial: string;
  disk_type: string;
  status: string;
  status_raw: string;
  power_on_hours: number | null;
  reallocated_sectors: number | null;
  wear_leveling_pct: number | null;
  temperature_celsius: number | null;
  total_bytes_written_gb: number | null;
  nand_writes_gb: number | null;
  remaining_life_pct: number | null;
  error: string | null;
}

interface TopFile {
  path: string;
  name: string;
  size: number;
}

interface ProtectedPath {
  path: string;
  name: string;
  added_at: number;
}

const RELOAD_DELAY_MS = 500;
const TOP_COUNTS = [10, 20, 50, 100];
const MONITOR_TASK = 'disk_io_monitor';
const MONITOR_WAIT_MS = 2000;

// A stop of the monitor outlives the tab: the back-end keeps the stopping monitor registered
// for a moment, and a start within it does nothing. The next Start waits it out.
let monitorStopSent = false;

async function waitForMonitorGone(): Promise<void> {
  if (!monitorStopSent) return;
  const end = Date.now() + MONITOR_WAIT_MS;
  while (Date.now() < end) {
    try {
      const tasks = await invoke<unknown>('list_active_tasks');
      if (!Array.isArray(tasks) || !tasks.includes(MONITOR_TASK)) break;
    } catch {
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  monitorStopSent = false;
}

function stopMonitor(): void {
  monitorStopSent = true;
  invoke('diskguard_stop_io_monitor').catch(() => {});
}

const STATUS_KEYS: Record<string, string> = {
  good: k('diskGuard.healthGood'),
  warning: k('diskGuard.healthWarning'),
  critical: k('diskGuard.healthCritical'),
  unknown: k('diskGuard.healthUnknown'),
};

type Pending = { kind: 'one'; path: string } | { kind: 'bulk' } | null;

export default function DiskInfoTab() {
  const { t, i18n } = useTranslation();
  const number = (n: number) => new Intl.NumberFormat(i18n.language).format(n);
  const [disks, setDisks] = useState<DiskInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [alert, setAlert] = useState('');
  const [diskError, setDiskError] = useState('');
  const [monitoring, setMonitoring] = useState(false);
  const [rates, setRates] = useState<Map<string, DiskIoRate>>(new Map());
  const [health, setHealth] = useState<DiskHealth[]>([]);
  const [healthLoading, setHealthLoading] = useState(false);
  const [healthError, setHealthError] = useState('');
  const [topMount, setTopMount] = useState('');
  const [topCount, setTopCount] = useState(20);
  const [topFiles, setTopFiles] = useState<TopFile[]>([]);
  const [topScanning, setTopScanning] = useState(false);
  const [topError, setTopError] = useState('');
  const [topSelection, setTopSelection] = useState<ReadonlySet<string>>(new Set());
  const [deletingPaths, setDeletingPaths] = useState<ReadonlySet<string>>(new Set());
  const [bulkDeleting, setBulkDeleting] = useState(false);
  const [pending, setPending] = useState<Pending>(null);
  const [protectedList, setProtectedList] = useState<ProtectedPath[]>([]);
  const [protectedOpen, setProtectedOpen] = useState(false);
  const mounted = useRef(true);
  const unlistenIo = useRef<Unlisten | null>(null);
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const loadDisks = useCallback(async () => {
    setLoading(true);
    setDiskError('');
    try {
      const list = await invoke<DiskInfo[]>('diskguard_get_disk_info');
      if (mounted.current) setDisks(Array.isArray(list) ? list : []);
    } catch (e) {
      if (mounted.current) setDiskError(String(e));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  const loadHealth = useCallback(async () => {
    setHealthLoading(true);
    setHealthError('');
    try {
      const list = await invoke<DiskHealth[]>('diskguard_get_disk_health');
      if (mounted.current) setHealth(Array.isArray(list) ? list : []);
    } catch (e) {
      if (mounted.current) setHealthError(String(e));
    } finally {
      if (mounted.current) setHealthLoading(false);
    }
  }, []);

  const loadProtected = useCallback(() => {
    invoke<ProtectedPath[]>('diskguard_protect_list')
      .then((list) => mounted.current && setProtectedList(Array.isArray(list) ? list : []))
      .catch(() => {});
  }, []);

  useEffect(() => {
    mounted.current = true;
    loadProtected();
    loadDisks();
    loadHealth();
    return () => {
      mounted.current = false;
      if (reloadTimer.current) clearTimeout(reloadTimer.current);
      unlistenIo.current?.();
      unlistenIo.current = null;
      stopMonitor();
    };
  }, [loadDisks, loadHealth, loadProtected]);

  const scheduleReload = () => {
    if (reloadTimer.current) clearTimeout(reloadTimer.current);
    reloadTimer.current = setTimeout(() => {
      reloadTimer.current = null;
      loadDisks();
    }, RELOAD_DELAY_MS);
  };

  const refresh = () => {
    loadDisks();
    loadHealth();
  };

  const [monitorBusy, setMonitorBusy] = useState(false);
  const toggleMonitor = async () => {
    if (monitoring) {
      unlistenIo.current?.();
      unlistenIo.current = null;
      stopMonitor();
      setMonitoring(false);
      setRates(new Map());
      return;
    }
    setMonitorBusy(true);
    let unlisten: Unlisten | null = null;
    try {
      await waitForMonitorGone();
      unlisten = await listen<DiskIoRate[]>('disk_io_event', (list) => {
        if (!mounted.current || !Array.isArray(list)) return;
        setRates(new Map(list.map((r) => [r.mount_point, r])));
      });
      if (!mounted.current) {
        unlisten();
        return;
      }
      unlistenIo.current = unlisten;
      await invoke('diskguard_start_io_monitor');
      if (mounted.current) setMonitoring(true);
    } catch (e) {
      unlisten?.();
      if (unlistenIo.current === unlisten) unlistenIo.current = null;
      if (mounted.current) setAlert(String(e));
    } finally {
      if (mounted.current) setMonitorBusy(false);
    }
  };

  const openRoot = (mountPoint: string) => {
    invoke('diskguard_open_disk_root', { mountPoint }).catch((e) => mounted.current && setAlert(String(e)));
  };

  const scanTop = async (mountPoint: string) => {
    setTopMount(mountPoint);
    setTopScanning(true);
    setTopError('');
    setTopFiles([]);
    setTopSelection(new Set());
    try {
      const list = await invoke<TopFile[]>('diskguard_scan_top_files', { request: { mount_point: mountPoint, top_n: topCount } });
      if (mounted.current) setTopFiles(Array.isArray(list) ? list : []);
    } catch (e) {
      if (mounted.current) setTopError(String(e));
    } finally {
      if (mounted.current) setTopScanning(false);
    }
  };

  const dropTop = (paths: ReadonlySet<string>) => {
    setTopFiles((list) => list.filter((f) => !paths.has(f.path)));
    setTopSelection((s) => new Set([...s].filter((p) => !paths.has(p))));
  };

  const protect = async (path: string) => {
    try {
      await invoke('diskguard_protect_add', { paths: [path] });
      if (!mounted.current) return;
      dropTop(new Set([path]));
      loadProtected();
    } catch (e) {
      if (mounted.current) setAlert(String(e));
    }
  };

  const unprotect = async (path: string) => {
    try {
      await invoke('diskguard_protect_remove', { path });
      if (mounted.current) setProtectedList((list) => list.filter((p) => p.path !== path));
    } catch (e) {
      if (mounted.current) setAlert(String(e));
    }
  };

  const deleteOne = async (path: string) => {
    setDeletingPaths((s) => new Set(s).add(path));
    try {
      await invoke('delete_path', { path, scanned: true });
      if (!mounted.current) return;
      dropTop(new Set([path]));
      scheduleReload();
    } catch (e) {
      if (mounted.current) setAlert(String(e));
    } finally {
      if (mounted.current) {
        setDeletingPaths((s) => {
          const next = new Set(s);
          next.delete(path);
          return next;
        });
      }
    }
  };

  const deleteSelected = async () => {
    const paths = [...topSelection];
    setBulkDeleting(true);
    let last = '';
    for (const path of paths) {
      try {
        await invoke('delete_path', { path, scanned: true });
      } catch (e) {
        last = String(e);
      }
    }
    if (!mounted.current) return;
    dropTop(new Set(paths));
    setTopSelection(new Set());
    if (last !== '') setTopError(last);
    setBulkDeleting(false);
    scheduleReload();
  };

  const toggleTop = (path: string) =>
    setTopSelection((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  const allTopTicked = topFiles.length > 0 && topFiles.every((f) => topSelection.has(f.path));
  const selectedSize = topFiles.reduce((n, f) => (topSelection.has(f.path) ? n + (f.size || 0) : n), 0);

  const decodedHealthError = (() => {
    if (healthError === '') return '';
    const d = decodeAlert(healthError);
    return t('diskGuard.healthError') + ': ' + (d.key ? t(d.key, d.params) : d.text);
  })();

  return (
    <div className="dg-tab-body" data-testid="dg-diskinfo">
      <AlertLine message={alert} onClose={() => setAlert('')} />
      <div className="dg-row">
        <button type="button" className="btn" disabled={loading || healthLoading} onClick={refresh} data-testid="dg-refresh">
          {(loading || healthLoading) && <span className="dg-spinner" aria-hidden="true" />}
          {t('diskGuard.diskInfoRefresh')}
        </button>
        <button type="button" className={monitoring ? 'btn btn-danger' : 'btn'} disabled={monitorBusy} onClick={toggleMonitor} data-testid="dg-monitor">
          {monitoring ? t('diskGuard.diskInfoStopMonitor') : t('diskGuard.diskInfoStartMonitor')}
        </button>
        {monitoring && (
          <span className="dg-pulse text-adaptive-secondary" data-testid="dg-monitoring">
            {'● ' + t('diskGuard.diskInfoMonitoring')}
          </span>
        )}
      </div>

      {diskError !== '' && <AlertLine message={t('diskGuard.diskInfoError') + ': ' + diskError} onClose={() => setDiskError('')} />}
      {loading && disks.length === 0 && (
        <div className="text-adaptive-muted">
          <span className="dg-spinner" aria-hidden="true" />
          {t('diskGuard.diskInfoLoading')}
        </div>
      )}
      {!loading && disks.length === 0 && diskError === '' && <div className="text-adaptive-muted">{t('diskGuard.diskInfoNoDisks')}</div>}

      {protectedList.length > 0 && (
        <div className="dg-panel" data-testid="dg-protected">
          <button type="button" className="org-group-toggle dg-panel-toggle" aria-expanded={protectedOpen} onClick={() => setProtectedOpen((v) => !v)}>
            {(protectedOpen ? '▾ ' : '▸ ') + '🛡️ ' + t('diskGuard.protectedTitle') + ' '}
            <span data-testid="dg-protected-count">{protectedList.length}</span>
          </button>
          {protectedOpen && (
            <div className="dg-list">
              <div className="text-adaptive-muted">{t('diskGuard.protectedHint')}</div>
              {protectedList.map((p) => (
                <div key={p.path} className="dg-file" data-testid="dg-protected-row">
                  <div className="dg-file-names">
                    <div>{p.name}</div>
                    <div className="dg-file-path text-adaptive-muted">{p.path}</div>
                  </div>
                  <button type="button" className="btn" onClick={() => unprotect(p.path)}>
                    {t('diskGuard.unprotect')}
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
      )}

      <div className="dg-top-counts">
        <span className="text-adaptive-secondary">{t('diskGuard.topNLabel')}</span>
        {TOP_COUNTS.map((n) => (
          <button key={n} type="button" className={n === topCount ? 'btn btn-primary' : 'btn'} aria-pressed={n === topCount} onClick={() => setTopCount(n)} data-top-count={n}>
            {n}
          </button>
        ))}
      </div>

      <div className="dg-cards">
        {disks.map((disk) => {
          const rate = rates.get(disk.mount_point);
          const scanningThis = topScanning && topMount === disk.mount_point;
          const tone = usageTone(disk.usage_ratio);
          return (
            <div key={disk.mount_point} className="dg-card" data-testid="dg-disk" data-mount={disk.mount_point}>
              <div className="dg-card-head">
                <span className="dg-card-name">{disk.name || disk.mount_point}</span>
                <span className="dg-mono text-adaptive-muted">{disk.mount_point}</span>
                <span className="text-adaptive-muted">{disk.file_system}</span>
                {disk.is_removable && <span className="dg-badge">{t('diskGuard.diskInfoRemovable')}</span>}
                <span className="dg-usage" data-testid="dg-usage">
                  {(Number.isFinite(disk.usage_ratio) ? disk.usage_ratio * 100 : 0).toFixed(1) + '%'}
                </span>
              </div>
              <div className="dg-bar">
                <div className={'dg-bar-fill tone-' + tone} data-tone={tone} style={{ width: usageWidth(disk.usage_ratio) + '%' }} />
              </div>
              <div className="dg-figures">
                <span>{t('diskGuard.diskInfoUsed') + ': ' + formatSize(disk.used_bytes)}</span>
                <span>{t('diskGuard.diskInfoFree') + ': ' + formatSize(disk.available_bytes)}</span>
                <span>{t('diskGuard.diskInfoTotal') + ': ' + formatSize(disk.total_bytes)}</span>
              </div>
              {monitoring && (
                <div className="dg-figures" data-testid="dg-rates">
                  <span>{t('diskGuard.diskInfoReadSpeed') + ': ' + (rate ? formatRate(rate.read_bytes_per_sec) : '—')}</span>
                  <span>{t('diskGuard.diskInfoWriteSpeed') + ': ' + (rate ? formatRate(rate.write_bytes_per_sec) : '—')}</span>
                </div>
              )}
              <div className="dg-card-buttons">
                <button type="button" className="btn" onClick={() => openRoot(disk.mount_point)} data-testid="dg-open-root">
                  {'📂 ' + t('diskGuard.openDiskRoot')}
                </button>
                <button type="button" className="btn" disabled={scanningThis} onClick={() => scanTop(disk.mount_point)} data-testid="dg-scan-top">
                  {scanningThis ? (
                    <>
                      <span className="dg-spinner" aria-hidden="true" />
                      {t('diskGuard.scanning')}
                    </>
                  ) : (
                    '🔍 ' + t('diskGuard.topN', { n: topCount })
                  )}
                </button>
                {scanningThis && (
                  <button type="button" className="btn" onClick={() => invoke('cancel_task', { taskId: TOP_FILES_TASK_ID }).catch(() => {})}>
                    {t('diskGuard.cancel')}
                  </button>
                )}
              </div>
              {topMount === disk.mount_point && topError !== '' && <AlertLine message={topError} onClose={() => setTopError('')} />}
              {topMount === disk.mount_point && topFiles.length > 0 && (
                <div className="dg-list" data-testid="dg-top">
                  <div className="dg-row">
                    <label className="org-check">
                      <input
                        type="checkbox"
                        checked={allTopTicked}
                        onChange={() => setTopSelection(allTopTicked ? new Set() : new Set(topFiles.map((f) => f.path)))}
                        data-testid="dg-top-all"
                      />
                      {t('diskGuard.topFilesResult', { count: topFiles.length })}
                    </label>
                    {topSelection.size > 0 && (
                      <button type="button" className="btn btn-danger" disabled={bulkDeleting} onClick={() => setPending({ kind: 'bulk' })} data-testid="dg-top-bulk">
                        {bulkDeleting ? (
                          <>
                            <span className="dg-spinner" aria-hidden="true" />
                            {t('cleanEngine.deleting')}
                          </>
                        ) : (
                          '🗑️ ' + t('diskGuard.deleteSelectedFiles', { count: topSelection.size }) + ' · ' + formatSize(selectedSize)
                        )}
                      </button>
                    )}
                  </div>
                  {topFiles.map((f, i) => {
                    const busy = deletingPaths.has(f.path) || bulkDeleting;
                    return (
                      <div key={f.path} className="dg-file" data-testid="dg-top-row" data-path={f.path}>
                        <input type="checkbox" checked={topSelection.has(f.path)} disabled={busy} onChange={() => toggleTop(f.path)} aria-label={f.name} />
                        <span className="text-adaptive-muted">{i + 1}</span>
                        <div className="dg-file-names">
                          <div>{f.name}</div>
                          <div className="dg-file-path text-adaptive-muted">{f.path}</div>
                        </div>
                        <span className="text-adaptive-muted">{deletingPaths.has(f.path) ? '...' : formatSize(f.size)}</span>
                        <button type="button" className="btn-icon" disabled={busy} onClick={() => invoke('reveal_in_explorer', { path: f.path }).catch((e) => setAlert(String(e)))}>
                          {t('common.folder')}
                        </button>
                        <button type="button" className="btn-icon" disabled={busy} title={t('diskGuard.protectFile')} onClick={() => protect(f.path)} data-testid="dg-protect">
                          {t('common.protect')}
                        </button>
                        <button type="button" className="btn-icon" disabled={busy} title={t('diskGuard.deleteFile')} onClick={() => setPending({ kind: 'one', path: f.path })} data-testid="dg-delete">
                          {t('common.delete')}
                        </button>
                      </div>
                    );
                  })}
                </div>
              )}
            </div>
          );
        })}
      </div>

      <div className="dg-health" data-testid="dg-health">
        <h2 className="dg-subtitle">
          {healthLoading && <span className="dg-spinner" aria-hidden="true" />}
          {t('diskGuard.healthTitle')}
        </h2>
        {decodedHealthError !== '' && <AlertLine message={decodedHealthError} onClose={() => setHealthError('')} />}
        {!healthLoading && healthError === '' && health.length === 0 && <div className="text-adaptive-muted">{t('diskGuard.healthNoData')}</div>}
        <div className="dg-cards">
          {health.map((h, i) => {
            const tone = h.status === 'critical' ? ' tone-red' : h.status === 'warning' ? ' tone-yellow' : '';
            const wear = h.wear_leveling_pct;
            return (
              <div key={h.device_id + ':' + i} className={'dg-card' + tone} data-testid="dg-drive">
                <div className="dg-card-head">
                  <span className="dg-card-name">{h.model || t('diskGuard.healthUnknownModel')}</span>
                  <span className="text-adaptive-muted">{h.disk_type + (h.serial ? ' · S/N: ' + h.serial : '')}</span>
                  <span className="dg-status">
                    <span className={'dg-dot ' + h.status} aria-hidden="true" /> {t(STATUS_KEYS[h.status] ?? k('diskGuard.healthUnknown'))}
                  </span>
                </div>
                {wear !== null && wear !== undefined && (
                  <>
                    {wear <= 20 ? (
                      <div className="dg-critical" data-testid="dg-life-warning">
                        {t('diskGuard.lifeCriticalWarning', { percent: wear })}
                      </div>
                    ) : wear <= 50 ? (
                      <div className="dg-warning" data-testid="dg-life-warning">
                        {t('diskGuard.lifeLowWarning', { percent: wear })}
                      </div>
                    ) : null}
                    <div className="dg-figures">
                      <span>{t('diskGuard.healthWear') + ': ' + wear + '% ' + t('diskGuard.healthRemaining')}</span>
                    </div>
                    <div className="dg-bar">
                      <div className={'dg-bar-fill tone-' + wearTone(wear)} data-tone={wearTone(wear)} style={{ width: Math.max(0, Math.min(wear, 100)) + '%' }} />
                    </div>
                  </>
                )}
                <div className="dg-figures">
                  {h.power_on_hours !== null && h.power_on_hours !== undefined && (
                    <span data-testid="dg-hours">
                      {t('diskGuard.healthPowerOnHours') + ': ' + number(h.power_on_hours) + ' h (~' + number(Math.round(h.power_on_hours / 24)) + ' ' + t('diskGuard.healthDays') + ')'}
                    </span>
                  )}
                  {h.temperature_celsius !== null && h.temperature_celsius !== undefined && (
                    <span data-testid="dg-temperature">{t('diskGuard.healthTemperature') + ': ' + h.temperature_celsius + '°C'}</span>
                  )}
                  {h.reallocated_sectors !== null && h.reallocated_sectors !== undefined && (
                    <span>{t('diskGuard.healthReallocated') + ': ' + number(h.reallocated_sectors)}</span>
                  )}
                  {h.total_bytes_written_gb !== null && h.total_bytes_written_gb !== undefined && (
                    <span>{t('diskGuard.healthTotalWritten') + ': ' + formatGb(h.total_bytes_written_gb)}</span>
                  )}
                  {h.nand_writes_gb !== null && h.nand_writes_gb !== undefined && <span>{t('diskGuard.healthNandWrites') + ': ' + formatGb(h.nand_writes_gb)}</span>}
                  {(wear === null || wear === undefined) && h.remaining_life_pct !== null && h.remaining_life_pct !== undefined && (
                    <span data-testid="dg-remaining">{t('diskGuard.healthRemainingLife') + ': ' + h.remaining_life_pct + '%'}</span>
                  )}
                  <span>{t('diskGuard.healthRawStatus') + ': ' + (h.status_raw || '—')}</span>
                </div>
                {h.error && (
                  <div className="dg-warning" data-testid="dg-drive-error">
                    {driveErrorIsPermission(h.error) ? '⚠ ' + t('diskGuard.permissionHint') : h.error}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>

      {pending && (
        <Dialog
          title={t('diskGuard.deleteFile') + '?'}
          danger
          onCancel={() => setPending(null)}
          onConfirm={() => {
            const p = pending;
            setPending(null);
            if (p.kind === 'one') deleteOne(p.path);
            else deleteSelected();
          }}
          testId="dg-delete-dialog"
        >
          <div className="dg-mono">{pending.kind === 'one' ? pending.path : t('diskGuard.deleteSelectedFiles', { count: topSelection.size })}</div>
          <DeletePolicyBadge />
        </Dialog>
      )}
    </div>
  );
}
