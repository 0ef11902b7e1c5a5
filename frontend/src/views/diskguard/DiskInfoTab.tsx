import { useCallback, useEffect, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { DeletePolicyBadge, useDeletePolicy } from '../../components/deletePolicy';
import Dialog from '../../components/Dialog';
import { Pulse, Spinner } from '../../components/Spinner';
import { invoke, listen, type Unlisten } from '../../shell';
import { useAlive, useCommand } from '../../store/useCommand';
import DiskCard from './DiskCard';
import { diskInfoReducer, INITIAL_DISK_INFO, list, type DiskHealth, type DiskInfo, type DiskInfoAction, type DiskIoRate, type ProtectedPath, type TopFile } from './diskInfoModel';
import HealthPanel from './HealthPanel';
import ProtectedPanel from './ProtectedPanel';
import { AlertLine } from './shared';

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

export default function DiskInfoTab() {
  const { t } = useTranslation();
  const { toTrash } = useDeletePolicy();
  const [state, dispatch] = useReducer(diskInfoReducer, INITIAL_DISK_INFO);
  const { top, pending } = state;
  const diskList = useCommand<DiskInfo[]>('diskguard_get_disk_info', { initial: [], keepData: true });
  const healthList = useCommand<DiskHealth[]>('diskguard_get_disk_health', { initial: [], keepData: true });
  const protectedList = useCommand<ProtectedPath[]>('diskguard_protect_list', { initial: [], keepData: true });
  const disks = list<DiskInfo>(diskList.data);
  const protectedPaths = list<ProtectedPath>(protectedList.data);
  const alive = useAlive();
  const unlistenIo = useRef<Unlisten | null>(null);
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A scan of each disk, and the bulk deletion, still waiting for its answer: a second press
  // before it does nothing.
  const scansInFlight = useRef(new Set<string>());
  const bulkInFlight = useRef(false);
  const send = useCallback(
    (action: DiskInfoAction) => {
      if (alive.current) dispatch(action);
    },
    [alive],
  );
  const alert = (e: unknown) => send({ type: 'alert', text: String(e) });
  const { run: loadDisks } = diskList;
  const { run: loadHealth } = healthList;
  const { run: loadProtected } = protectedList;

  useEffect(() => {
    loadProtected();
    loadDisks();
    loadHealth();
    return () => {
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

  const toggleMonitor = async () => {
    if (state.monitoring) {
      unlistenIo.current?.();
      unlistenIo.current = null;
      stopMonitor();
      dispatch({ type: 'monitoring', on: false });
      return;
    }
    dispatch({ type: 'monitorBusy', busy: true });
    let unlisten: Unlisten | null = null;
    try {
      await waitForMonitorGone();
      unlisten = await listen<DiskIoRate[]>('disk_io_event', (list) => {
        if (Array.isArray(list)) send({ type: 'rates', list });
      });
      if (!alive.current) {
        unlisten();
        return;
      }
      unlistenIo.current = unlisten;
      await invoke('diskguard_start_io_monitor');
      send({ type: 'monitoring', on: true });
    } catch (e) {
      unlisten?.();
      if (unlistenIo.current === unlisten) unlistenIo.current = null;
      alert(e);
    } finally {
      send({ type: 'monitorBusy', busy: false });
    }
  };

  const scanTop = async (mountPoint: string) => {
    if (scansInFlight.current.has(mountPoint)) return;
    scansInFlight.current.add(mountPoint);
    dispatch({ type: 'topStart', mount: mountPoint });
    try {
      send({ type: 'topFiles', list: await invoke<TopFile[]>('diskguard_scan_top_files', { request: { mount_point: mountPoint, top_n: top.count } }) });
    } catch (e) {
      send({ type: 'topError', text: String(e) });
    } finally {
      scansInFlight.current.delete(mountPoint);
      send({ type: 'topEnd' });
    }
  };

  const protect = async (path: string) => {
    try {
      await invoke('diskguard_protect_add', { paths: [path] });
      if (!alive.current) return;
      dispatch({ type: 'dropTop', paths: [path] });
      loadProtected();
    } catch (e) {
      alert(e);
    }
  };

  const unprotect = async (path: string) => {
    try {
      await invoke('diskguard_protect_remove', { path });
      if (alive.current) protectedList.set(protectedPaths.filter((p) => p.path !== path));
    } catch (e) {
      alert(e);
    }
  };

  const deleteOne = async (path: string) => {
    dispatch({ type: 'deleteStart', path });
    try {
      await invoke('delete_path', { path, scanned: true });
      if (!alive.current) return;
      dispatch({ type: 'dropTop', paths: [path] });
      scheduleReload();
    } catch (e) {
      send({ type: 'deleteFailed', path, error: String(e) });
      alert(e);
    } finally {
      send({ type: 'deleteEnd', path });
    }
  };

  const deleteSelected = async () => {
    if (bulkInFlight.current) return;
    bulkInFlight.current = true;
    const paths = [...top.selection];
    dispatch({ type: 'bulkStart' });
    const results: { path: string; error: string | null }[] = [];
    for (const path of paths) {
      try {
        await invoke('delete_path', { path, scanned: true });
        results.push({ path, error: null });
      } catch (e) {
        results.push({ path, error: String(e) });
      }
    }
    bulkInFlight.current = false;
    if (!alive.current) return;
    dispatch({ type: 'bulkDone', results });
    scheduleReload();
  };

  const busyLoading = diskList.loading || healthList.loading;
  return (
    <div className="dg-tab-body" data-testid="dg-diskinfo">
      <AlertLine message={state.alert} onClose={() => dispatch({ type: 'alert', text: '' })} />
      <div className="dg-row">
        <BusyButton
          className="btn"
          disabled={busyLoading}
          onPress={() => Promise.all([loadDisks(), loadHealth()])}
          busy={busyLoading}
          busyContent={t('diskGuard.diskInfoRefresh')}
          spinner
          steady
          data-testid="dg-refresh"
        >
          {t('diskGuard.diskInfoRefresh')}
        </BusyButton>
        <button type="button" className={state.monitoring ? 'btn btn-danger' : 'btn'} disabled={state.monitorBusy} onClick={toggleMonitor} data-testid="dg-monitor">
          {state.monitoring ? t('diskGuard.diskInfoStopMonitor') : t('diskGuard.diskInfoStartMonitor')}
        </button>
        {state.monitoring && (
          <Pulse kind="text" className="text-adaptive-secondary" testId="dg-monitoring">
            {'● ' + t('diskGuard.diskInfoMonitoring')}
          </Pulse>
        )}
      </div>

      {diskList.error !== '' && <AlertLine message={t('diskGuard.diskInfoError') + ': ' + diskList.error} onClose={diskList.clearError} />}
      {diskList.loading && disks.length === 0 && (
        <div className="text-adaptive-muted">
          <Spinner tone="current" />
          {t('diskGuard.diskInfoLoading')}
        </div>
      )}
      {!diskList.loading && disks.length === 0 && diskList.error === '' && <div className="text-adaptive-muted">{t('diskGuard.diskInfoNoDisks')}</div>}

      <ProtectedPanel list={protectedPaths} open={state.protectedOpen} onToggle={() => dispatch({ type: 'protectedOpen' })} onUnprotect={unprotect} />

      <div className="dg-top-counts">
        <span className="text-adaptive-secondary">{t('diskGuard.topNLabel')}</span>
        {TOP_COUNTS.map((n) => (
          <button key={n} type="button" className={n === top.count ? 'btn btn-primary' : 'btn'} aria-pressed={n === top.count} onClick={() => dispatch({ type: 'topCount', count: n })} data-top-count={n}>
            {n}
          </button>
        ))}
      </div>

      <div className="dg-cards">
        {disks.map((disk) => (
          <DiskCard
            key={disk.mount_point}
            disk={disk}
            rate={state.rates.get(disk.mount_point)}
            monitoring={state.monitoring}
            top={top}
            dispatch={dispatch}
            onOpenRoot={() => invoke('diskguard_open_disk_root', { mountPoint: disk.mount_point }).catch(alert)}
            onScan={() => scanTop(disk.mount_point)}
            onProtect={protect}
          />
        ))}
      </div>

      <HealthPanel health={list<DiskHealth>(healthList.data)} loading={healthList.loading} error={healthList.error} onCloseError={healthList.clearError} />

      {pending && (
        <Dialog
          title={t('diskGuard.deleteFile') + '?'}
          danger
          destructive={!toTrash}
          onCancel={() => dispatch({ type: 'pending', pending: null })}
          onConfirm={() => {
            dispatch({ type: 'pending', pending: null });
            if (pending.kind === 'one') deleteOne(pending.path);
            else deleteSelected();
          }}
          testId="dg-delete-dialog"
        >
          <div className="dg-mono">{pending.kind === 'one' ? pending.path : t('diskGuard.deleteSelectedFiles', { count: top.selection.size })}</div>
          <DeletePolicyBadge />
        </Dialog>
      )}
    </div>
  );
}
