// The recycle-bin tab: its item count and size, and emptying it after a confirmation.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import EmptyState from '../../components/EmptyState';
import { invoke } from '../../shell';
import { cleanSize } from './cleanModel';
import { Busy, CleanAlert, CleanConfirm, type PendingClean } from './parts';

interface BinStats {
  item_count: number;
  total_size: number;
  size_accurate: boolean;
}

interface EmptyReport {
  purged: number;
  freed: number;
  errors: string[];
}

// "—" for nothing; "≈" after a size that could not be measured exactly.
export function binSizeText(stats: BinStats): string {
  if (!(stats.total_size > 0)) return '—';
  return cleanSize(stats.total_size) + (stats.size_accurate === false ? ' ≈' : '');
}

export default function RecycleBinTab() {
  const { t } = useTranslation();
  const [stats, setStats] = useState<BinStats | null>(null);
  const [loading, setLoading] = useState(false);
  const [emptying, setEmptying] = useState(false);
  const [pending, setPending] = useState<PendingClean | null>(null);
  const [report, setReport] = useState<EmptyReport | null>(null);
  const [alert, setAlert] = useState('');
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    setAlert('');
    try {
      const answer = await invoke<BinStats>('recyclebin_stats');
      if (mounted.current) setStats(answer);
    } catch (e) {
      if (mounted.current) setAlert(String(e));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const refresh = () => {
    setReport(null);
    void load();
  };

  const askEmpty = () => {
    if (!stats) return;
    setPending({
      message: t('cleanEngine.confirmEmptyRecycleBin', { count: stats.item_count }),
      detail: stats.total_size > 0 ? cleanSize(stats.total_size) : undefined,
      action: async () => {
        setEmptying(true);
        setAlert('');
        let emptied = false;
        try {
          const answer = await invoke<EmptyReport>('recyclebin_empty');
          if (!mounted.current) return;
          setReport(answer);
          emptied = true;
        } catch (e) {
          if (mounted.current) setAlert(String(e));
        } finally {
          if (mounted.current) setEmptying(false);
        }
        if (emptied && mounted.current) await load();
      },
    });
  };

  const errors = Array.isArray(report?.errors) ? report.errors : [];
  const busy = loading || emptying;
  return (
    <div className="ce-tab" data-testid="ce-recyclebin">
      <CleanAlert message={alert} onClose={() => setAlert('')} />
      <div className="dg-row ce-head">
        <span className="emoji ce-head-icon" aria-hidden="true">
          ♻️
        </span>
        <div className="ce-head-text">
          <div className="dg-card-name">{t('cleanEngine.recycleBinTitle')}</div>
          <div className="text-adaptive-muted">{t('cleanEngine.recycleBinHint')}</div>
        </div>
        <button type="button" className="btn" disabled={busy} onClick={refresh} data-testid="ce-bin-refresh">
          <Busy on={loading} label={'🔄 ' + t('diskGuard.diskInfoRefresh')}>
            {'🔄 ' + t('diskGuard.diskInfoRefresh')}
          </Busy>
        </button>
      </div>
      {stats && (
        <div className="ce-figures">
          <div className="dg-card ce-figure">
            <div className="ce-figure-value" data-testid="ce-bin-items">
              {String(stats.item_count ?? 0)}
            </div>
            <div className="text-adaptive-muted">{t('cleanEngine.recycleBinItems')}</div>
          </div>
          <div className="dg-card ce-figure">
            <div className="ce-figure-value" data-testid="ce-bin-size">
              {binSizeText(stats)}
            </div>
            <div className="text-adaptive-muted">{t('cleanEngine.recycleBinSize')}</div>
          </div>
        </div>
      )}
      {stats && stats.item_count === 0 && <EmptyState icon="✨" title={t('cleanEngine.recycleBinEmpty')} hint={t('cleanEngine.recycleBinEmptyHint')} compact />}
      {stats && stats.item_count > 0 && (
        <div>
          <button type="button" className="btn btn-danger" disabled={busy} onClick={askEmpty} data-testid="ce-bin-empty">
            <Busy on={emptying} label={t('cleanEngine.recycleBinEmptying')}>
              {'🗑️ ' + t('cleanEngine.emptyRecycleBin')}
            </Busy>
          </button>
        </div>
      )}
      {report && (
        <div className="dg-panel" data-testid="ce-report">
          <div className="text-success">{'✓ ' + t('cleanEngine.recycleBinDone')}</div>
          <div>{t('cleanEngine.recycleBinPurged', { count: report.purged ?? 0 })}</div>
          {(report.freed ?? 0) > 0 && <div>{t('cleanEngine.freed', { size: cleanSize(report.freed) })}</div>}
          {errors.length > 0 && <div className="text-error">{t('cleanEngine.errors', { count: errors.length })}</div>}
          {errors.map((e, i) => (
            <div key={i} className="text-error dg-mono">
              {e}
            </div>
          ))}
        </div>
      )}
      <CleanConfirm pending={pending} onClose={() => setPending(null)} />
    </div>
  );
}
