// The rule view's state and its reducer: the list's filter, search, page and selection;
// the rules that run and the watched ones, and what a running rule waits for; the execution log with the last run of each rule;
// the open editor and the pending deletion.

import { addEvent, lastRuns, type RuleExecutionEvent, type RuleForm, type RuleWaitingEvent } from './ruleModel';

export interface EditorOpening {
  form: RuleForm;
  editingId: string | null;
}

export interface RuleViewState {
  alert: string;
  filter: string;
  search: string;
  page: number;
  pageSize: number;
  selected: ReadonlySet<string>;
  batchBusy: boolean;
  // The ids a confirmed deletion removes.
  pendingDelete: string[] | null;
  watching: ReadonlySet<string>;
  // The watched rules whose folder is gone: they watch nothing until it is back.
  folderGone: ReadonlySet<string>;
  running: ReadonlySet<string>;
  // By rule id: the path a running rule's action waits for and the task that holds it.
  waiting: Readonly<Record<string, { path: string; holder: string }>>;
  log: RuleExecutionEvent[];
  lastRun: Record<string, number>;
  now: number;
  copied: number | null;
  editor: EditorOpening | null;
}

export function initialRuleView(now: number): RuleViewState {
  return {
    alert: '',
    filter: '',
    search: '',
    page: 1,
    pageSize: 10,
    selected: new Set(),
    batchBusy: false,
    pendingDelete: null,
    watching: new Set(),
    folderGone: new Set(),
    running: new Set(),
    waiting: {},
    log: [],
    lastRun: {},
    now,
    copied: null,
    editor: null,
  };
}

export type RuleViewAction =
  | { type: 'alert'; text: string }
  | { type: 'filter'; value: string }
  | { type: 'search'; value: string }
  | { type: 'clearSearch' }
  | { type: 'page'; page: number }
  | { type: 'pageSize'; size: number }
  | { type: 'toggleSelected'; id: string }
  | { type: 'selectAll'; ids: string[] | null }
  | { type: 'batchStart' }
  | { type: 'batchDone' }
  | { type: 'batchEnd' }
  | { type: 'askDelete'; ids: string[] | null }
  | { type: 'watchers'; ids: unknown }
  | { type: 'goneWatchers'; ids: unknown }
  | { type: 'runStart'; id: string }
  | { type: 'runEnd'; id: string }
  | { type: 'event'; event: RuleExecutionEvent }
  | { type: 'waiting'; event: RuleWaitingEvent }
  | { type: 'clearLog' }
  | { type: 'tick'; now: number }
  | { type: 'copied'; index: number | null }
  | { type: 'editor'; opening: EditorOpening | null };

const withOut = (set: ReadonlySet<string>, id: string) => {
  const out = new Set(set);
  out.delete(id);
  return out;
};

const without = <V>(record: Readonly<Record<string, V>>, id: string) => {
  if (!(id in record)) return record;
  const out = { ...record };
  delete out[id];
  return out;
};

// A change of filter or search starts again at the first page with nothing selected.
const listReset = { selected: new Set<string>(), page: 1 };

export function ruleViewReducer(state: RuleViewState, action: RuleViewAction): RuleViewState {
  switch (action.type) {
    case 'alert':
      return { ...state, alert: action.text };
    case 'filter':
      return { ...state, filter: action.value, ...listReset };
    case 'search':
      return { ...state, search: action.value, ...listReset };
    case 'clearSearch':
      return { ...state, search: '' };
    case 'page':
      return { ...state, page: action.page };
    case 'pageSize':
      return { ...state, pageSize: action.size, page: 1 };
    case 'toggleSelected':
      return { ...state, selected: state.selected.has(action.id) ? withOut(state.selected, action.id) : new Set(state.selected).add(action.id) };
    case 'selectAll':
      return { ...state, selected: new Set(action.ids ?? []) };
    case 'batchStart':
      return { ...state, batchBusy: true };
    case 'batchDone':
      return { ...state, selected: new Set() };
    case 'batchEnd':
      return { ...state, batchBusy: false };
    case 'askDelete':
      return { ...state, pendingDelete: action.ids };
    case 'watchers':
      return { ...state, watching: new Set(Array.isArray(action.ids) ? (action.ids as string[]) : []) };
    case 'goneWatchers':
      return { ...state, folderGone: new Set(Array.isArray(action.ids) ? (action.ids as string[]) : []) };
    case 'runStart':
      return { ...state, running: new Set(state.running).add(action.id) };
    case 'runEnd':
      return { ...state, running: withOut(state.running, action.id), waiting: without(state.waiting, action.id) };
    case 'waiting': {
      const { rule_id, path, holder } = action.event;
      if (typeof path === 'string') return { ...state, waiting: { ...state.waiting, [rule_id]: { path, holder: holder ?? '' } } };
      return { ...state, waiting: without(state.waiting, rule_id) };
    }
    case 'event': {
      const { event } = action;
      const log = addEvent(state.log, event);
      let lastRun = { ...state.lastRun, [event.rule_id]: event.timestamp };
      // When the log's length changes, the last runs follow what it holds.
      if (log.length !== state.log.length) lastRun = { ...lastRun, ...lastRuns(log) };
      return { ...state, log, lastRun };
    }
    case 'clearLog':
      return { ...state, log: [] };
    case 'tick':
      return { ...state, now: action.now };
    case 'copied':
      return { ...state, copied: action.index };
    case 'editor':
      return { ...state, editor: action.opening };
  }
}
