import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import ConfirmDialog, { type PendingConfirm } from '../../components/ConfirmDialog';
import Pagination, { pageCount } from '../../components/Pagination';
import { invoke, listen, type Unlisten } from '../../shell';
import RuleEditor, { type EditorOpening } from './RuleEditor';
import {
  actionLabel,
  addEvent,
  countdown,
  decodeError,
  EMPTY_RULE,
  filterRules,
  formFromRule,
  intervalLabel,
  lastRuns,
  LOG_SHOWN,
  type Rule,
  type RuleExecutionEvent,
} from './ruleModel';
import './ruleengine.css';
import { k } from '../../i18n/keys';

const WATCHER_POLL_MS = 3000;
const COPIED_MS = 1500;
const PAGE_SIZES = [10, 20, 50, 100];
const FILTERS: [string, string][] = [
  ['', k('quickLauncher.groupNone')],
  ['copy', k('ruleEngine.actionCopy')],
  ['move', k('ruleEngine.actionMove')],
  ['delete', k('ruleEngine.actionDelete')],
];

export default function RuleEngineView() {
  const { t } = useTranslation();
  const [rules, setRules] = useState<Rule[]>([]);
  const [loading, setLoading] = useState(false);
  const [alert, setAlert] = useState('');
  const [filter, setFilter] = useState('');
  const [search, setSearch] = useState('');
  const deferred = useDeferredValue(search);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(10);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [batchBusy, setBatchBusy] = useState(false);
  const [pending, setPending] = useState<PendingConfirm | null>(null);
  const [watching, setWatching] = useState<Set<string>>(new Set());
  const [running, setRunning] = useState<Set<string>>(new Set());
  const [log, setLog] = useState<RuleExecutionEvent[]>([]);
  const [lastRun, setLastRun] = useState<Record<string, number>>({});
  const [now, setNow] = useState(() => Math.floor(Date.now() / 1000));
  const [copied, setCopied] = useState<number | null>(null);
  const [editor, setEditor] = useState<EditorOpening | null>(null);
  const mounted = useRef(true);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const list = await invoke<Rule[]>('rule_list');
      if (mounted.current) setRules(Array.isArray(list) ? list : []);
    } catch (error) {
      if (mounted.current) setAlert(String(error));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    load();
    const poll = () =>
      invoke<string[]>('rule_get_active_watchers')
        .then((ids) => mounted.current && setWatching(new Set(Array.isArray(ids) ? ids : [])))
        .catch(() => {});
    poll();
    const timer = setInterval(poll, WATCHER_POLL_MS);
    let active = true;
    let unlisten: Unlisten | null = null;
    listen<RuleExecutionEvent>('rule_execution', (event) => {
      if (!event || typeof event.rule_id !== 'string') return;
      setLog((current) => addEvent(current, event));
      setLastRun((m) => ({ ...m, [event.rule_id]: event.timestamp }));
    })
      .then((fn) => {
        if (active) unlisten = fn;
        else fn();
      })
      .catch(() => {});
    return () => {
      mounted.current = false;
      active = false;
      unlisten?.();
      clearInterval(timer);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, [load]);

  // When the log's length changes, the last runs follow what it holds.
  useEffect(() => {
    setLastRun((m) => ({ ...m, ...lastRuns(log) }));
  }, [log.length]); // eslint-disable-line react-hooks/exhaustive-deps

  // The clock ticks only while some rule runs on an interval.
  const hasInterval = rules.some((r) => (r.schedule_secs ?? 0) > 0);
  useEffect(() => {
    if (!hasInterval) return;
    const timer = setInterval(() => setNow(Math.floor(Date.now() / 1000)), 1000);
    return () => clearInterval(timer);
  }, [hasInterval]);

  const filtered = useMemo(() => filterRules(rules, filter, deferred), [rules, filter, deferred]);
  const pages = pageCount(filtered.length, pageSize);
  const currentPage = Math.min(page, pages);
  const slice = filtered.slice((currentPage - 1) * pageSize, currentPage * pageSize);
  const searchActive = search.trim() !== '';
  const allSelected = filtered.length > 0 && filtered.every((r) => selected.has(r.id));

  const batch = async (action: string, ids: string[]) => {
    setBatchBusy(true);
    try {
      await invoke('rule_batch', { request: { ids, action } });
      if (!mounted.current) return;
      setSelected(new Set());
      load();
    } catch (error) {
      if (mounted.current) setAlert(String(error));
    } finally {
      if (mounted.current) setBatchBusy(false);
    }
  };

  const runNow = async (rule: Rule) => {
    setRunning((s) => new Set(s).add(rule.id));
    try {
      await invoke('rule_run_now', { id: rule.id });
    } catch (error) {
      if (mounted.current) setAlert(decodeError(String(error), t, rule.action_type));
    } finally {
      if (mounted.current)
        setRunning((s) => {
          const out = new Set(s);
          out.delete(rule.id);
          return out;
        });
    }
  };

  const toggle = async (rule: Rule) => {
    try {
      await invoke('rule_toggle', { request: { id: rule.id, enabled: !rule.enabled } });
      if (mounted.current) setRules((list) => list.map((r) => (r.id === rule.id ? { ...r, enabled: !rule.enabled } : r)));
    } catch (error) {
      if (mounted.current) setAlert(String(error));
    }
  };

  const copy = (index: number, text: string) => {
    navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(index);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };

  const newRule = () => setEditor({ form: { ...EMPTY_RULE }, editingId: null });

  const row = (rule: Rule) => {
    const secs = rule.schedule_secs ?? 0;
    const time = rule.schedule_time ?? '';
    const isRunning = running.has(rule.id);
    const left = countdown(lastRun[rule.id], secs, now, t);
    const actionKey = rule.action_type === 'copy' ? k('ruleEngine.actionCopy') : rule.action_type === 'delete' ? k('ruleEngine.actionDelete') : k('ruleEngine.actionMove');
    return (
      <div key={rule.id} className="re-rule" data-testid="re-rule" data-name={rule.name}>
        <input
          type="checkbox"
          aria-label={t('ruleEngine.ariaSelectItem', { name: rule.name })}
          checked={selected.has(rule.id)}
          onChange={() =>
            setSelected((s) => {
              const out = new Set(s);
              if (out.has(rule.id)) out.delete(rule.id);
              else out.add(rule.id);
              return out;
            })
          }
        />
        <div className="re-rule-text">
          <div className="re-row">
            <b>{rule.name}</b>
            <span className="re-badge">{rule.pattern_type}</span>
            <span className="re-badge">{t(actionKey)}</span>
            {secs > 0 && (
              <span className="re-badge" data-testid="re-interval">
                {isRunning ? <span className="re-spinner" /> : '⏰'} {intervalLabel(secs, t)}
                {left !== null && ` → ${left}`}
              </span>
            )}
            {time !== '' && secs === 0 && <span className="re-badge">🕐 {time}</span>}
            {rule.enabled && watching.has(rule.id) && (
              <span className="re-badge re-watching" data-testid="re-watching">
                <span className="re-dot" /> {t('ruleEngine.watching')}
              </span>
            )}
            {rule.recursive && <span className="re-badge">↳ {t('ruleEngine.recursive')}</span>}
            {(rule.tag ?? '') !== '' && <span className="re-badge">🏷️ {rule.tag}</span>}
          </div>
          <div className="re-paths re-mono text-adaptive-muted">
            {rule.pattern} · {rule.watch_path}
            {rule.action_type !== 'delete' && ` → ${rule.target_path}`}
          </div>
        </div>
        <div className="re-actions">
          {isRunning ? (
            <button type="button" className="btn-icon" title={t('ruleEngine.stopRun')} onClick={() => invoke('rule_stop_run', { id: rule.id }).catch(() => {})}>
              {t('common.stop')}
            </button>
          ) : (
            <button type="button" className="btn-icon" title={t('ruleEngine.runNow')} onClick={() => runNow(rule)}>
              {t('common.run')}
            </button>
          )}
          <button
            type="button"
            role="switch"
            aria-checked={rule.enabled}
            aria-label={t('ruleEngine.ariaEnabled')}
            className={rule.enabled ? 'switch on' : 'switch'}
            title={rule.enabled ? t('ruleEngine.stop') : t('ruleEngine.start')}
            onClick={() => toggle(rule)}
          >
            <span className="switch-knob" />
          </button>
          <button type="button" className="btn-icon" onClick={() => setEditor({ form: formFromRule(rule), editingId: rule.id })}>
            {t('common.edit')}
          </button>
          <button
            type="button"
            className="btn-icon"
            title={t('ruleEngine.duplicate')}
            onClick={() => setEditor({ form: { ...formFromRule(rule), name: `${rule.name} ${t('ruleEngine.duplicateSuffix')}` }, editingId: null })}
          >
            {t('common.duplicate')}
          </button>
          <button
            type="button"
            className="btn-icon"
            onClick={() => setPending({ message: t('ruleEngine.confirmDeleteBatch', { count: 1 }), action: () => batch('delete', [rule.id]) })}
          >
            {t('common.delete')}
          </button>
        </div>
      </div>
    );
  };

  const logText = (e: RuleExecutionEvent) => {
    if (e.error === 'NO_MATCHING_FILES') return t('ruleEngine.noMatchingFiles');
    if (e.error) return decodeError(e.error, t, e.action_type);
    return actionLabel(e.action_type, t);
  };

  return (
    <div className="ruleengine" data-testid="ruleengine">
      <div className="re-header">
        <h1 className="re-title">{t('ruleEngine.title')}</h1>
        <button type="button" className="btn btn-primary" onClick={newRule}>
          ＋ {t('ruleEngine.newRule')}
        </button>
      </div>
      {alert !== '' && (
        <div className="re-alert" data-testid="re-alert">
          <span>{alert}</span>
          <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaDismiss')} onClick={() => setAlert('')}>
            ✕
          </button>
        </div>
      )}
      <div className="re-row">
        {FILTERS.map(([value, key]) => (
          <button
            key={value}
            type="button"
            className={filter === value ? 'btn btn-primary' : 'btn'}
            onClick={() => {
              setFilter(value);
              setSelected(new Set());
              setPage(1);
            }}
          >
            {t(key)}
          </button>
        ))}
        <input
          className="re-grow"
          aria-label={t('ruleEngine.ariaSearch')}
          placeholder={t('ruleEngine.searchPlaceholder')}
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setSelected(new Set());
            setPage(1);
          }}
        />
        {search !== '' && (
          <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaClearSearch')} onClick={() => setSearch('')}>
            ✕
          </button>
        )}
      </div>
      <div className="re-row">
        <label>
          <input type="checkbox" aria-label={t('ruleEngine.ariaSelectAll')} checked={allSelected} onChange={() => setSelected(allSelected ? new Set() : new Set(filtered.map((r) => r.id)))} />{' '}
          {t('ruleEngine.selectAll')} ({filtered.length})
        </label>
        {selected.size > 0 && <span>{t('ruleEngine.batchSelected', { count: selected.size })}</span>}
        <div className="re-grow" />
        <button type="button" className="btn" disabled={batchBusy || selected.size === 0} onClick={() => batch('enable', [...selected])}>
          {t('ruleEngine.batchEnable')}
        </button>
        <button type="button" className="btn" disabled={batchBusy || selected.size === 0} onClick={() => batch('disable', [...selected])}>
          {t('ruleEngine.batchDisable')}
        </button>
        <button type="button" className="btn" disabled={batchBusy || selected.size === 0} onClick={() => batch('run', [...selected])}>
          ▶ {batchBusy ? '...' : t('ruleEngine.batchRunNow')}
        </button>
        <button
          type="button"
          className="btn btn-danger"
          data-testid="re-batch-delete"
          disabled={batchBusy || selected.size === 0}
          onClick={() => {
            const ids = [...selected];
            setPending({ message: t('ruleEngine.confirmDeleteBatch', { count: ids.length }), action: () => batch('delete', ids) });
          }}
        >
          {t('ruleEngine.batchDelete')}
        </button>
      </div>

      <div className="re-list">
        {loading && rules.length === 0 ? (
          <div className="re-empty">
            <span className="re-spinner" /> {t('common.loading')}
          </div>
        ) : filtered.length === 0 ? (
          searchActive ? (
            <div className="re-empty text-adaptive-muted">{t('ruleEngine.noSearchResults')}</div>
          ) : (
            <div className="re-empty" data-testid="re-empty" onClick={newRule}>
              <div className="emoji re-empty-icon">📋</div>
              <div>{t('ruleEngine.noRules')}</div>
              <button type="button" className="btn btn-primary" onClick={(e) => (e.stopPropagation(), newRule())}>
                ＋ {t('ruleEngine.newRule')}
              </button>
            </div>
          )
        ) : (
          <>
            {slice.map(row)}
            <Pagination
              page={currentPage}
              pageSize={pageSize}
              total={filtered.length}
              onPageChange={setPage}
              onPageSizeChange={(size) => {
                setPageSize(size);
                setPage(1);
              }}
              pageSizeOptions={PAGE_SIZES}
            />
          </>
        )}
      </div>

      {log.length > 0 && (
        <div className="re-log" data-testid="re-log">
          <div className="re-row">
            <b>{t('ruleEngine.executionLog')}</b>
            <div className="re-grow" />
            <button type="button" className="btn-icon" onClick={() => setLog([])}>
              {t('ruleEngine.clearLog')}
            </button>
          </div>
          {log.slice(0, LOG_SHOWN).map((e, i) => (
            <div key={`${e.rule_id}-${e.timestamp}-${i}`} className="re-row re-log-row" data-testid="re-log-row">
              <span className={e.error === 'NO_MATCHING_FILES' ? '' : e.success ? 'text-success' : 'text-error'}>
                {e.error === 'NO_MATCHING_FILES' ? 'ℹ' : e.success ? '✓' : '✗'}
              </span>
              <b>{e.rule_name}</b>
              {e.file_name && <span className="re-mono">{e.file_name}</span>}
              <span data-testid="re-log-text">{logText(e)}</span>
              {(e.target_path || e.file_name) && (
                <>
                  <button
                    type="button"
                    className="btn-icon"
                    title={t('ruleEngine.openTargetDir')}
                    onClick={() => e.target_path && invoke('reveal_in_explorer', { path: e.target_path }).catch(() => {})}
                  >
                    🗂️
                  </button>
                  <button type="button" className="btn-icon" title={t('ruleEngine.copyPath')} onClick={() => copy(i, e.target_path || e.file_name)}>
                    {copied === i ? '✓' : '📋'}
                  </button>
                </>
              )}
            </div>
          ))}
        </div>
      )}

      <ConfirmDialog pending={pending} onClose={() => setPending(null)} />
      {editor && (
        <RuleEditor
          opening={editor}
          rules={rules}
          invoke={invoke}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            load();
          }}
        />
      )}
    </div>
  );
}
