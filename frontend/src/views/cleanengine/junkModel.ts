// The junk and recycle-bin tabs' state, each with its one reducer: a scan (or the bin's figures),
// the question open, the clean (or emptying) under way and its report, which stays shown through
// the reload that follows it.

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
}

// The scan's own loading flag is the command's (useCommand).
export interface JunkState {
  result: JunkResult | null;
  selection: ReadonlySet<string>;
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
  | { type: 'cleanAnswer'; report: JunkReport }
  | { type: 'cleanEnd' };

export const initialJunk: JunkState = {
  result: null,
  selection: new Set(),
  expanded: new Set(),
  cleaning: false,
  pending: null,
  report: null,
  alert: '',
};

export function junkReducer(state: JunkState, action: JunkAction): JunkState {
  switch (action.type) {
    case 'alert':
      return { ...state, alert: action.text };
    case 'ask':
      return { ...state, pending: action.pending };
    case 'scanStart':
      return { ...state, alert: '', result: null, report: action.keepReport ? state.report : null, selection: new Set() };
    case 'scanResult':
      return { ...state, result: { categories: action.categories, total_size: action.totalSize }, selection: safeSelection(action.categories) };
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
      return { ...state, report: action.report };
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
