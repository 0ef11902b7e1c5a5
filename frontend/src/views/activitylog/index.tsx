import { useCallback, useEffect, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import Pagination from '../../components/Pagination';
import { confirm, invoke } from '../../shell';
import { useAlive, useCommand } from '../../store/useCommand';
import {
  ACTIONS,
  anyFilter,
  buildRequest,
  INITIAL_STATE,
  logReducer,
  MODULE_LABELS,
  MODULES,
  PAGE_SIZES,
  type LogConfig,
  type LogPage,
  type LogStats,
  type Status,
} from './logModel';
import SettingsDialog from './SettingsDialog';
import './activitylog.css';

const SAVED_NOTE_MS = 2000;

const time = (seconds: number) => new Date(seconds * 1000).toLocaleString();
const number = (n: number) => n.toLocaleString();

const EMPTY_PAGE: LogPage = { entries: [], total: 0 };

export default function ActivityLogView() {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(logReducer, INITIAL_STATE);
  const { page, size, filters } = state;
  // Only the newest query's answer is shown, and the statistics of the newest call.
  const query = useCommand<LogPage>('log_query', { initial: EMPTY_PAGE, keepData: true });
  const stats = useCommand<LogStats | null>('log_stats', { initial: null, keepData: true });
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useAlive();
  const entries = query.data?.entries ?? [];
  const total = query.data?.total ?? 0;
  const error = state.error || query.error;

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  const { run: runQuery } = query;
  const load = useCallback(
    async (p: number, n: number) => {
      dispatch({ type: 'queryStart', page: p });
      await runQuery({ request: buildRequest(filters, p, n) });
    },
    [filters, runQuery],
  );

  const { run: runStats } = stats;
  useEffect(() => {
    load(0, size);
    invoke<LogConfig>('log_get_config')
      .then((c) => alive.current && dispatch({ type: 'config', config: c }))
      .catch(() => {});
    void runStats();
  }, [load, size, runStats, alive]);

  const setFilter = (patch: Partial<typeof filters>) => dispatch({ type: 'filter', patch });
  const fail = (e: unknown) => dispatch({ type: 'error', text: String(e) });

  const clear = async () => {
    if (!(await confirm(t('activityLog.confirmClear')))) return;
    try {
      await invoke('log_clear');
      await load(0, size);
      void runStats();
    } catch (e) {
      fail(e);
    }
  };

  const save = async () => {
    dispatch({ type: 'saving', on: true });
    try {
      await invoke('log_save_config', { config: state.config });
      if (!alive.current) return;
      dispatch({ type: 'saved', on: true });
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => dispatch({ type: 'saved', on: false }), SAVED_NOTE_MS);
    } catch (e) {
      if (alive.current) fail(e);
    } finally {
      if (alive.current) dispatch({ type: 'saving', on: false });
    }
  };

  const closeError = () => {
    dispatch({ type: 'error', text: '' });
    query.clearError();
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
          <button type="button" className="btn" onClick={() => dispatch({ type: 'settings', open: !state.showSettings })}>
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
          <button type="button" className="btn-icon" aria-label={t('common.close')} onClick={closeError}>
            ✕
          </button>
        </div>
      )}

      {stats.data && (
        <div className="alog-stats" data-testid="alog-stats">
          <span>
            {t('activityLog.statTotal')} <b>{number(stats.data.total)}</b>
          </span>
          <span className="text-success">
            {t('activityLog.statSuccess')} <b>{number(stats.data.success)}</b>
          </span>
          <span className="text-error">
            {t('activityLog.statFailed')} <b>{number(stats.data.failed)}</b>
          </span>
          <span className="text-adaptive-faint">·</span>
          <span>{'~' + stats.data.estimated_size_kb + ' KB'}</span>
          {stats.data.oldest_timestamp ? (
            <span className="alog-since" data-testid="alog-since">
              {t('activityLog.dateFrom') + ': ' + time(stats.data.oldest_timestamp)}
            </span>
          ) : null}
        </div>
      )}

      <div className="alog-filters">
        <select aria-label={t('activityLog.ariaModule')} value={filters.module} onChange={(e) => setFilter({ module: e.target.value })}>
          <option value="">{t('activityLog.modAll')}</option>
          {MODULES.map(([id, key]) => (
            <option key={id} value={id}>
              {t(key)}
            </option>
          ))}
        </select>
        <select aria-label={t('activityLog.ariaStatus')} value={filters.status} onChange={(e) => setFilter({ status: e.target.value as Status })}>
          <option value="all">{t('activityLog.statusAll')}</option>
          <option value="success">{t('activityLog.filterSuccess')}</option>
          <option value="failed">{t('activityLog.filterFailed')}</option>
        </select>
        <input type="date" aria-label={t('activityLog.ariaFrom')} value={filters.dateFrom} onChange={(e) => setFilter({ dateFrom: e.target.value })} />
        <span>–</span>
        <input type="date" aria-label={t('activityLog.ariaTo')} value={filters.dateTo} onChange={(e) => setFilter({ dateTo: e.target.value })} />
        <input
          type="text"
          aria-label={t('activityLog.ariaSearch')}
          className="alog-search"
          placeholder={t('activityLog.filterText')}
          value={filters.search}
          onChange={(e) => setFilter({ search: e.target.value })}
          onKeyDown={(e) => e.key === 'Enter' && load(0, size)}
        />
        <button type="button" className="btn" onClick={() => load(0, size)}>
          {t('activityLog.search')}
        </button>
        {anyFilter(filters) && (
          <button type="button" className="btn" onClick={() => dispatch({ type: 'resetFilters' })}>
            ✕ Reset
          </button>
        )}
      </div>

      <div className="alog-list" data-testid="alog-list">
        {query.loading && entries.length === 0 ? (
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
        onPageSizeChange={(n) => dispatch({ type: 'size', size: n })}
        pageSizeOptions={PAGE_SIZES}
      />

      {state.showSettings && <SettingsDialog state={state} dispatch={dispatch} onSave={save} />}
    </div>
  );
}
