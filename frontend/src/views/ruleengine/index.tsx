import { useCallback, useDeferredValue, useEffect, useMemo, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import Alert from '../../components/Alert';
import ConfirmDialog from '../../components/ConfirmDialog';
import { List } from '../../components/ListRow';
import Pagination, { pageCount } from '../../components/Pagination';
import { createPressGuard } from '../../components/pressGuard';
import { Spinner } from '../../components/Spinner';
import { invoke, listen } from '../../shell';
import { holdSubscription } from '../../store/subscription';
import { useAlive, useCommand } from '../../store/useCommand';
import RuleEditor from './RuleEditor';
import RuleLog from './RuleLog';
import RuleRow from './RuleRow';
import { RuleBatchBar, RuleFilters } from './RuleToolbar';
import { decodeError, EMPTY_RULE, filterRules, formFromRule, type Rule, type RuleExecutionEvent, type RuleWaitingEvent } from './ruleModel';
import { initialRuleView, ruleViewReducer } from './ruleViewModel';
import './ruleengine.css';

const WATCHER_POLL_MS = 3000;
const COPIED_MS = 1500;
const PAGE_SIZES = [10, 20, 50, 100];
const seconds = () => Math.floor(Date.now() / 1000);

export default function RuleEngineView() {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(ruleViewReducer, undefined, () => initialRuleView(seconds()));
  const { selected, running, page, pageSize, search } = state;
  const deferred = useDeferredValue(search);
  const list = useCommand<Rule[]>('rule_list', { initial: [], keepData: true });
  const rules = useMemo(() => (Array.isArray(list.data) ? list.data : []), [list.data]);
  const alive = useAlive();
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A rule's run, and a batch, still waiting for its answer: a second press does nothing.
  const runGuards = useRef(new Map<string, ReturnType<typeof createPressGuard>>());
  const batchGuard = useRef(createPressGuard());
  const safe = useCallback((fn: () => void) => alive.current && fn(), [alive]);

  const { run: runList } = list;
  const load = useCallback(async () => {
    const outcome = await runList();
    if (outcome.status === 'error') dispatch({ type: 'alert', text: String(outcome.error) });
  }, [runList]);

  useEffect(() => {
    load();
    const poll = () => {
      invoke<string[]>('rule_get_active_watchers')
        .then((ids) => safe(() => dispatch({ type: 'watchers', ids })))
        .catch(() => {});
      invoke<string[]>('rule_get_gone_watchers')
        .then((ids) => safe(() => dispatch({ type: 'goneWatchers', ids })))
        .catch(() => {});
    };
    poll();
    const timer = setInterval(poll, WATCHER_POLL_MS);
    const unsubscribe = holdSubscription(
      listen<RuleExecutionEvent>('rule_execution', (event) => {
        if (!event || typeof event.rule_id !== 'string') return;
        dispatch({ type: 'event', event });
      }),
    );
    const unsubscribeWaiting = holdSubscription(
      listen<RuleWaitingEvent>('rule_waiting', (event) => {
        if (!event || typeof event.rule_id !== 'string') return;
        dispatch({ type: 'waiting', event });
      }),
    );
    return () => {
      unsubscribe();
      unsubscribeWaiting();
      clearInterval(timer);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, [load, safe]);

  // The clock ticks only while some rule runs on an interval.
  const hasInterval = rules.some((r) => (r.schedule_secs ?? 0) > 0);
  useEffect(() => {
    if (!hasInterval) return;
    const timer = setInterval(() => dispatch({ type: 'tick', now: seconds() }), 1000);
    return () => clearInterval(timer);
  }, [hasInterval]);

  const filtered = useMemo(() => filterRules(rules, state.filter, deferred), [rules, state.filter, deferred]);
  const currentPage = Math.min(page, pageCount(filtered.length, pageSize));
  const slice = filtered.slice((currentPage - 1) * pageSize, currentPage * pageSize);
  const allSelected = filtered.length > 0 && filtered.every((r) => selected.has(r.id));

  const batch = (action: string, ids: string[]) =>
    batchGuard.current.press(async () => {
      dispatch({ type: 'batchStart' });
      try {
        await invoke('rule_batch', { request: { ids, action } });
        if (!alive.current) return;
        dispatch({ type: 'batchDone' });
        load();
      } catch (error) {
        safe(() => dispatch({ type: 'alert', text: String(error) }));
      } finally {
        safe(() => dispatch({ type: 'batchEnd' }));
      }
    });

  const runNow = (rule: Rule) => {
    let guard = runGuards.current.get(rule.id);
    if (!guard) runGuards.current.set(rule.id, (guard = createPressGuard()));
    return guard.press(async () => {
      dispatch({ type: 'runStart', id: rule.id });
      try {
        await invoke('rule_run_now', { id: rule.id });
      } catch (error) {
        safe(() => dispatch({ type: 'alert', text: decodeError(String(error), t, rule.action_type) }));
      } finally {
        safe(() => dispatch({ type: 'runEnd', id: rule.id }));
      }
    });
  };

  const toggle = async (rule: Rule) => {
    try {
      await invoke('rule_toggle', { request: { id: rule.id, enabled: !rule.enabled } });
      safe(() => list.set(rules.map((r) => (r.id === rule.id ? { ...r, enabled: !rule.enabled } : r))));
    } catch (error) {
      safe(() => dispatch({ type: 'alert', text: String(error) }));
    }
  };

  const copy = (index: number, text: string) => {
    navigator.clipboard?.writeText(text).catch(() => {});
    dispatch({ type: 'copied', index });
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => dispatch({ type: 'copied', index: null }), COPIED_MS);
  };

  const newRule = () => dispatch({ type: 'editor', opening: { form: { ...EMPTY_RULE }, editingId: null } });
  const pendingDelete = state.pendingDelete;

  return (
    <div className="ui-view ruleengine" data-testid="ruleengine">
      <div className="re-header">
        <h1 className="re-title">{t('ruleEngine.title')}</h1>
        <button type="button" className="btn btn-primary" onClick={newRule}>
          ＋ {t('ruleEngine.newRule')}
        </button>
      </div>
      <Alert message={state.alert} closeLabel={t('ruleEngine.ariaDismiss')} onClose={() => dispatch({ type: 'alert', text: '' })} testId="re-alert" />
      <RuleFilters filter={state.filter} search={search} dispatch={dispatch} />
      <RuleBatchBar
        shown={filtered.length}
        allSelected={allSelected}
        selected={selected.size}
        busy={state.batchBusy}
        onSelectAll={() => dispatch({ type: 'selectAll', ids: allSelected ? null : filtered.map((r) => r.id) })}
        onBatch={(action) => batch(action, [...selected])}
        onDelete={() => dispatch({ type: 'askDelete', ids: [...selected] })}
      />

      <List className="re-list">
        {list.loading && rules.length === 0 ? (
          <div className="re-empty">
            <Spinner size="sm" /> {t('common.loading')}
          </div>
        ) : filtered.length === 0 ? (
          search.trim() !== '' ? (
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
            {slice.map((rule) => (
              <RuleRow
                key={rule.id}
                rule={rule}
                selected={selected.has(rule.id)}
                running={running.has(rule.id)}
                waiting={state.waiting[rule.id]}
                watching={state.watching.has(rule.id)}
                folderGone={state.folderGone.has(rule.id)}
                lastRun={state.lastRun[rule.id]}
                now={state.now}
                onSelect={() => dispatch({ type: 'toggleSelected', id: rule.id })}
                onRun={() => runNow(rule)}
                onStop={() => invoke('rule_stop_run', { id: rule.id }).catch(() => {})}
                onToggle={() => toggle(rule)}
                onEdit={() => dispatch({ type: 'editor', opening: { form: formFromRule(rule), editingId: rule.id } })}
                onDuplicate={() =>
                  dispatch({ type: 'editor', opening: { form: { ...formFromRule(rule), name: `${rule.name} ${t('ruleEngine.duplicateSuffix')}` }, editingId: null } })
                }
                onDelete={() => dispatch({ type: 'askDelete', ids: [rule.id] })}
              />
            ))}
            <Pagination
              page={currentPage}
              pageSize={pageSize}
              total={filtered.length}
              onPageChange={(p) => dispatch({ type: 'page', page: p })}
              onPageSizeChange={(size) => dispatch({ type: 'pageSize', size })}
              pageSizeOptions={PAGE_SIZES}
            />
          </>
        )}
      </List>

      <RuleLog log={state.log} copied={state.copied} onCopy={copy} onClear={() => dispatch({ type: 'clearLog' })} />

      <ConfirmDialog
        pending={
          pendingDelete && {
            message: t('ruleEngine.confirmDeleteBatch', { count: pendingDelete.length }),
            action: () => batch('delete', pendingDelete),
          }
        }
        onClose={() => dispatch({ type: 'askDelete', ids: null })}
      />
      {state.editor && (
        <RuleEditor
          opening={state.editor}
          rules={rules}
          invoke={invoke}
          onClose={() => dispatch({ type: 'editor', opening: null })}
          onSaved={() => {
            dispatch({ type: 'editor', opening: null });
            load();
          }}
        />
      )}
    </div>
  );
}
