import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import Pagination from '../../components/Pagination';
import { confirm, invoke } from '../../shell';
import {
  ACTIONS,
  anyFilter,
  buildRequest,
  DEFAULT_CONFIG,
  DEFAULT_PAGE_SIZE,
  EMPTY_FILTERS,
  MODULE_LABELS,
  MODULES,
  PAGE_SIZES,
  readCount,
  readThreshold,
  type Filters,
  type LogConfig,
  type Status,
} from './logModel';
import './activitylog.css';

interface LogEntry {
  id: number;
  timestamp: number;
  module: string;
  action: string;
  detail: string | null;
  success: boolean;
  error_msg: string | null;
}

interface LogStats {
  total: number;
  success: number;
  failed: number;
  oldest_timestamp: number | null;
  newest_timestamp: number | null;
  estimated_size_kb: number;
}

const SAVED_NOTE_MS = 2000;

const time = (seconds: number) => new Date(seconds * 1000).toLocaleString();
const number = (n: number) => n.toLocaleString();

export default function ActivityLogView() {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const [total, setTotal] = useState(0);
  const [page, setPage] = useState(0);
  const [size, setSize] = useState(DEFAULT_PAGE_SIZE);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [filters, setFilters] = useState<Filters>(EMPTY_FILTERS);
  const [config, setConfig] = useState<LogConfig>(DEFAULT_CONFIG);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [showSettings, setShowSettings] = useState(false);
  const [stats, setStats] = useState<LogStats | null>(null);
  // Answers can come back out of order: only the newest request's answer is shown.
  const querySeq = useRef(0);
  const statsSeq = useRef(0);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, []);

  const load = useCallback(
    async (p: number, n: number) => {
      const seq = ++querySeq.current;
      // The pager moves at once, so that a second click before the answer goes one page further.
      setPage(p);
      setLoading(true);
      setError('');
      try {
        const answer = await invoke<{ entries: LogEntry[]; total: number }>('log_query', {
          request: buildRequest(filters, p, n),
        });
        if (!mounted.current || seq !== querySeq.current) return;
        setEntries(answer.entries ?? []);
        setTotal(answer.total ?? 0);
      } catch (e) {
        if (mounted.current && seq === querySeq.current) setError(String(e));
      } finally {
        if (mounted.current && seq === querySeq.current) setLoading(false);
      }
    },
    [filters],
  );

  const loadStats = useCallback(() => {
    const seq = ++statsSeq.current;
    invoke<LogStats>('log_stats')
      .then((s) => mounted.current && seq === statsSeq.current && setStats(s))
      .catch(() => {});
  }, []);

  useEffect(() => {
    load(0, size);
    invoke<LogConfig>('log_get_config')
      .then((c) => mounted.current && setConfig(c))
      .catch(() => {});
    loadStats();
  }, [load, size, loadStats]);

  const setFilter = <K extends keyof Filters>(key: K, value: Filters[K]) => setFilters((f) => ({ ...f, [key]: value }));

  const clear = async () => {
    if (!(await confirm(t('activityLog.confirmClear')))) return;
    try {
      await invoke('log_clear');
      await load(0, size);
      loadStats();
    } catch (e) {
      setError(String(e));
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await invoke('log_save_config', { config });
      if (!mounted.current) return;
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_NOTE_MS);
    } catch (e) {
      if (mounted.current) setError(String(e));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const moduleLabel = (m: string) => (MODULE_LABELS[m] ? t(MODULE_LABELS[m]) : m);
  const actionLabel = (a: string) => (ACTIONS[a] ? t(ACTIONS[a]) : a);

  return (
    <div className="activity-log" data-testid="activity-log">
      <div className="alog-header">
        <div>
          <h1 className="alog-title">{t('activityLog.title')}</h1>
          <div className="alog-subtitle text-adaptive-muted">{t('activityLog.coveredModules')}</div>
        </div>
        <div className="alog-actions">
          <button type="button" className="btn" onClick={() => setShowSettings((v) => !v)}>
            {'⚙️ ' + t('activityLog.settings')}
          </button>
          <button type="button" className="btn btn-danger" onClick={clear}>
            {'🗑️ ' + t('activityLog.clear')}
          </button>
        </div>
      </div>

      {error !== '' && (
        <div className="alog-error" data-testid="alog-error">
          <span>{error}</span>
          <button type="button" className="btn-icon" onClick={() => setError('')}>
            ✕
          </button>
        </div>
      )}

      {stats && (
        <div className="alog-stats" data-testid="alog-stats">
          <span>
            {t('activityLog.statTotal')} <b>{number(stats.total)}</b>
          </span>
          <span className="text-success">
            {t('activityLog.statSuccess')} <b>{number(stats.success)}</b>
          </span>
          <span className="text-error">
            {t('activityLog.statFailed')} <b>{number(stats.failed)}</b>
          </span>
          <span className="text-adaptive-faint">·</span>
          <span>{'~' + stats.estimated_size_kb + ' KB'}</span>
          {stats.oldest_timestamp ? (
            <span className="alog-since" data-testid="alog-since">
              {t('activityLog.dateFrom') + ': ' + time(stats.oldest_timestamp)}
            </span>
          ) : null}
        </div>
      )}

      <div className="alog-filters">
        <select aria-label={t('activityLog.ariaModule')} value={filters.module} onChange={(e) => setFilter('module', e.target.value)}>
          <option value="">{t('activityLog.modAll')}</option>
          {MODULES.map(([id, key]) => (
            <option key={id} value={id}>
              {t(key)}
            </option>
          ))}
        </select>
        <select aria-label={t('activityLog.ariaStatus')} value={filters.status} onChange={(e) => setFilter('status', e.target.value as Status)}>
          <option value="all">{t('activityLog.statusAll')}</option>
          <option value="success">{t('activityLog.filterSuccess')}</option>
          <option value="failed">{t('activityLog.filterFailed')}</option>
        </select>
        <input type="date" aria-label={t('activityLog.ariaFrom')} value={filters.dateFrom} onChange={(e) => setFilter('dateFrom', e.target.value)} />
        <span>–</span>
        <input type="date" aria-label={t('activityLog.ariaTo')} value={filters.dateTo} onChange={(e) => setFilter('dateTo', e.target.value)} />
        <input
          type="text"
          aria-label={t('activityLog.ariaSearch')}
          className="alog-search"
          placeholder={t('activityLog.filterText')}
          value={filters.search}
          onChange={(e) => setFilter('search', e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && load(0, size)}
        />
        <button type="button" className="btn" onClick={() => load(0, size)}>
          {t('activityLog.search')}
        </button>
        {anyFilter(filters) && (
          <button type="button" className="btn" onClick={() => setFilters(EMPTY_FILTERS)}>
            ✕ Reset
          </button>
        )}
      </div>

      <div className="alog-list" data-testid="alog-list">
        {loading && entries.length === 0 ? (
          <div className="alog-empty text-adaptive-muted">{t('common.loading')}</div>
        ) : entries.length === 0 ? (
          <div className="alog-empty text-adaptive-muted" data-testid="alog-empty">
            {t('activityLog.noEntries')}
          </div>
        ) : (
          entries.map((e) => {
            const note = e.error_msg ?? e.detail ?? '';
            return (
              <div key={e.id} className={e.success ? 'alog-row' : 'alog-row alog-row-failed'} data-testid="alog-row">
                <span className={e.success ? 'text-success' : 'text-error'}>{e.success ? '✓' : '✗'}</span>
                <span className="alog-time text-adaptive-muted">{time(e.timestamp)}</span>
                <span className="alog-pill">{moduleLabel(e.module)}</span>
                <b className="alog-action">{actionLabel(e.action)}</b>
                {note !== '' && (
                  <span className={e.error_msg ? 'alog-note text-error' : 'alog-note text-adaptive-secondary'} title={note}>
                    {note}
                  </span>
                )}
              </div>
            );
          })
        )}
      </div>

      <Pagination
        page={page + 1}
        pageSize={size}
        total={total}
        onPageChange={(p) => load(p - 1, size)}
        onPageSizeChange={(n) => setSize(n)}
        pageSizeOptions={PAGE_SIZES}
      />

      {showSettings && (
        <div className="dialog-backdrop">
          <div className="dialog" role="dialog" aria-modal="true" data-testid="alog-settings">
            <div className="alog-dialog-head">
              <div className="dialog-title">{'⚙️ ' + t('activityLog.configTitle')}</div>
              <button type="button" className="btn-icon" onClick={() => setShowSettings(false)}>
                ✕
              </button>
            </div>
            <label className="alog-field">
              <input
                type="checkbox"
                checked={config.enabled}
                onChange={(e) => setConfig({ ...config, enabled: e.target.checked })}
              />{' '}
              {t('activityLog.enableLog')}
            </label>
            <label className="alog-field">
              {t('activityLog.retainDays')}
              <input
                type="number"
                aria-label={t('activityLog.ariaRetainDays')}
                min={0}
                max={3650}
                value={config.retain_days}
                onChange={(e) => setConfig({ ...config, retain_days: readCount(e.target.value) })}
              />
              {t('activityLog.days')}
            </label>
            <label className="alog-field">
              {t('activityLog.maxSizeMb')}
              <input
                type="number"
                aria-label={t('activityLog.ariaMaxSize')}
                min={0}
                max={10240}
                value={config.max_size_mb}
                onChange={(e) => setConfig({ ...config, max_size_mb: readCount(e.target.value) })}
              />
              MB
            </label>
            <label className="alog-field">
              {t('activityLog.diskThreshold')}
              <input
                type="number"
                aria-label={t('activityLog.ariaDiskThreshold')}
                min={50}
                max={99}
                value={config.disk_usage_threshold_pct}
                onChange={(e) => setConfig({ ...config, disk_usage_threshold_pct: readThreshold(e.target.value) })}
              />
              %
            </label>
            <div className="text-adaptive-muted">{t('activityLog.diskThresholdHint')}</div>
            <div className="dialog-buttons">
              {saved && <span className="text-success alog-saved">{'✓ ' + t('activityLog.saved')}</span>}
              <button type="button" className="btn" onClick={() => setShowSettings(false)}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn btn-primary" disabled={saving} onClick={save}>
                {saving ? '...' : t('activityLog.saveConfig')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
