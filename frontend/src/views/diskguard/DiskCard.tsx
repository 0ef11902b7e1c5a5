import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { invoke } from '../../shell';
import { formatSize, TOP_FILES_TASK_ID } from '../../store/tasks';
import { formatRate, usageTone, usageWidth } from './diskGuardModel';
import type { DiskInfo, DiskInfoAction, DiskIoRate, TopState } from './diskInfoModel';
import { AlertLine } from './shared';
import TopFilesList from './TopFilesList';

interface Props {
  disk: DiskInfo;
  rate: DiskIoRate | undefined;
  monitoring: boolean;
  top: TopState;
  dispatch: Dispatch<DiskInfoAction>;
  onOpenRoot(): void;
  onScan(): unknown;
  onProtect(path: string): void;
}

// One disk: its usage, sizes, live rates, and its largest files once scanned. A card that
// lists them takes the whole width of the view.
export default function DiskCard({ disk, rate, monitoring, top, dispatch, onOpenRoot, onScan, onProtect }: Props) {
  const { t } = useTranslation();
  const mine = top.mount === disk.mount_point;
  const scanningThis = top.scanning && mine;
  const listed = mine && top.files.length > 0;
  const tone = usageTone(disk.usage_ratio);
  return (
    <div className={listed ? 'dg-card dg-card-wide' : 'dg-card'} data-testid="dg-disk" data-mount={disk.mount_point}>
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
        <button type="button" className="btn" onClick={onOpenRoot} data-testid="dg-open-root">
          {'📂 ' + t('diskGuard.openDiskRoot')}
        </button>
        <BusyButton className="btn" disabled={scanningThis} onPress={onScan} busy={scanningThis} busyContent={t('diskGuard.scanning')} spinner steady data-testid="dg-scan-top">
          {'🔍 ' + t('diskGuard.topN', { n: top.count })}
        </BusyButton>
        {scanningThis && (
          <button type="button" className="btn" onClick={() => invoke('cancel_task', { taskId: TOP_FILES_TASK_ID }).catch(() => {})}>
            {t('diskGuard.cancel')}
          </button>
        )}
      </div>
      {mine && top.error !== '' && <AlertLine message={top.error} onClose={() => dispatch({ type: 'topError', text: '' })} />}
      {listed && <TopFilesList top={top} dispatch={dispatch} onProtect={onProtect} />}
    </div>
  );
}
