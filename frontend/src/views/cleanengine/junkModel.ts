// The junk and recycle-bin tabs' state, each with its one reducer: a scan (or the bin's figures),
// the question open, the clean (or emptying) under way and its report, which stays shown through
// the reload that follows it.

import { rowOutcome, settleRows, type RowOutcome } from '../../store/rowOutcome';
import { categoryState, cleanSize, safeSelection, toggled, withAll, type JunkCategory } from './cleanModel';
import type { PendingClean } from './parts';

// ---- junk ------------------------------------------------------------------------------------------

export interface JunkResult {
  categories: JunkCategory[];
  total_size: number;
}

export interface JunkReport {
  deleted: number;
  freed: number;
  errors: string[];
  done?: string[];
  failed?: { path: string; error: string }[];
}

// The scan's own loading flag is the command's (useCommand).
export interface JunkState {
  result: JunkResult | null;
  selection: ReadonlySet<string>;
  // path → the error of its failed clean, for the paths that stayed
  rowErrors: ReadonlyMap<string, string>;
  expanded: ReadonlySet<string>;
  cleaning: boolean;
  pending: PendingClean | null;
  report: JunkReport | null;
  alert: string;
}

export type JunkAction =
  | { type: 'alert'; text: string }
  | { type: 'ask'; pending: PendingClean | null }
  // `keepReport`: the rescan after a clean leaves its report shown.
  | { type: 'scanStart'; keepReport: boolean }
  | { type: 'scanResult'; categories: JunkCategory[]; totalSize: number }
  | { type: 'toggleCategory'; category: JunkCategory }
  | { type: 'togglePath'; path: string }
  | { type: 'expand'; id: string }
  | { type: 'cleanStart' }
  | { type: 'cleanAnswer'; report: JunkReport; sent: string[] }
  | { type: 'cleanEnd' };

export const initialJunk: JunkState = {
  result: null,
  selection: new Set(),
  rowErrors: new Map(),
  expanded: new Set(),
  cleaning: false,
  pending: null,
  report: null,
  alert: '',
};

// The categories after a clean: the cleaned paths leave them (their count and size with them), the
// failed ones stay with their errors, and a category left with no path goes.
function settledJunk(state: JunkState, sent: string[], outcome: RowOutcome): JunkState {
  const r = state.result;
  if (!r) return state;
  const list = settleRows({ items: r.categories.flatMap((c) => c.paths), selection: state.selection, errors: state.rowErrors }, (p) => p.path, sent, outcome);
  const categories: JunkCategory[] = [];
  for (const c of r.categories) {
    const paths = c.paths.filter((p) => !outcome.done.has(p.path));
    if (paths.length === c.paths.length) categories.push(c);
    else if (paths.length > 0) {
      const freed = c.paths.filter((p) => outcome.done.has(p.path)).reduce((n, p) => n + (p.size || 0), 0);
      categories.push({ ...c, paths, item_count: Math.max(paths.length, c.item_count - (c.paths.length - paths.length)), total_size: Math.max(0, c.total_size - freed) });
    }
  }
  const total = categories.reduce((n, c) => n + (c.total_size || 0), 0);
  return { ...state, result: { categories, total_size: total }, rowErrors: list.errors, selection: list.selection };
}

export function junkReducer(state: JunkState, action: JunkAction): JunkState {
  switch (action.type) {
    case 'alert':
      return { ...state, alert: action.text };
    case 'ask':
      return { ...state, pending: action.pending };
    case 'scanStart':
      // The rescan after a clean keeps the list it left and the errors of what stayed until its answer.
      return action.keepReport ? { ...state, alert: '' } : { ...state, alert: '', result: null, report: null, selection: new Set(), rowErrors: new Map() };
    case 'scanResult': {
      const listed = new Set(action.categories.flatMap((c) => c.paths.map((p) => p.path)));
      const rowErrors = new Map([...state.rowErrors].filter(([p]) => listed.has(p)));
      return { ...state, result: { categories: action.categories, total_size: action.totalSize }, selection: safeSelection(action.categories), rowErrors };
    }
    case 'toggleCategory': {
      const all = categoryState(action.category, state.selection) === 'all';
      return { ...state, selection: withAll(state.selection, action.category.paths.map((p) => p.path), !all) };
    }
    case 'togglePath':
      return { ...state, selection: toggled(state.selection, action.path) };
    case 'expand':
      return { ...state, expanded: toggled(state.expanded, action.id) };
    case 'cleanStart':
      return { ...state, alert: '', report: null, cleaning: true };
    case 'cleanAnswer':
      return { ...settledJunk(state, action.sent, rowOutcome(action.sent, action.report, action.report?.deleted ?? 0)), report: action.report };
    case 'cleanEnd':
      return { ...state, cleaning: false };
  }
}

// ---- recycle bin -----------------------------------------------------------------------------------

export interface BinStats {
  item_count: number;
  total_size: number;
  size_accurate: boolean;
}

export interface EmptyReport {
  purged: number;
  freed: number;
  errors: string[];
}

// The figures themselves are the command's data (useCommand).
export interface BinState {
  emptying: boolean;
  pending: PendingClean | null;
  report: EmptyReport | null;
  alert: string;
}

export type BinAction =
  | { type: 'alert'; text: string }
  | { type: 'ask'; pending: PendingClean | null }
  // A manual refresh clears the report; the reload after emptying keeps it.
  | { type: 'loadStart'; keepReport: boolean }
  | { type: 'emptyStart' }
  | { type: 'emptyAnswer'; report: EmptyReport }
  | { type: 'emptyEnd' };

export const initialBin: BinState = { emptying: false, pending: null, report: null, alert: '' };

// "—" for nothing; "≈" after a size that could not be measured exactly.
export function binSizeText(stats: BinStats): string {
  if (!(stats.total_size > 0)) return '—';
  return cleanSize(stats.total_size) + (stats.size_accurate === false ? ' ≈' : '');
}

export function binReducer(state: BinState, action: BinAction): BinState {
  switch (action.type) {
    case 'alert':
      return { ...state, alert: action.text };
    case 'ask':
      return { ...state, pending: action.pending };
    case 'loadStart':
      return { ...state, alert: '', report: action.keepReport ? state.report : null };
    case 'emptyStart':
      return { ...state, emptying: true, alert: '' };
    case 'emptyAnswer':
      return { ...state, report: action.report };
    case 'emptyEnd':
      return { ...state, emptying: false };
  }
}
