// The find-copies tab's state and its one reducer: the seed file, the search folders and match
// mode, the scan under way with its task id and progress, the copies found with their ticks, and
// the deletion with its report.

import { rowOutcome, settleRows } from '../../store/rowOutcome';
import type { ProgressEvent } from '../../store/tasks';

export interface Seed {
  path: string;
  size: number;
  ext: string;
  modified: number;
}

export interface CopyEntry {
  path: string;
  size: number;
  modified: number;
  match_type: 'seed' | 'identical' | 'similar' | string;
  similarity: number;
}

export interface CopiesReport {
  deleted: string[];
  failed: { path: string; code: string; detail?: string }[];
  freed_bytes: number;
}

export type MatchMode = 'exact' | 'similar';

export interface FindCopiesState {
  alert: string;
  seed: Seed | null;
  resolving: boolean;
  dragOver: boolean;
  dirs: string[];
  recursive: boolean;
  mode: MatchMode;
  threshold: number;
  scanning: boolean;
  taskId: string | null;
  progress: ProgressEvent | null;
  // The seed first, then its copies.
  results: { entries: CopyEntry[] } | null;
  selected: ReadonlySet<string>;
  // path → the code of its failed deletion, for the copies that stayed
  rowErrors: ReadonlyMap<string, string>;
  deleting: boolean;
  report: CopiesReport | null;
}

export type FindCopiesAction =
  | { type: 'alert'; text: string }
  | { type: 'resolving'; on: boolean }
  // A resolved seed, or none with the alert that says why.
  | { type: 'seed'; seed: Seed | null; alert?: string }
  | { type: 'dragOver'; on: boolean }
  | { type: 'dirs'; dirs: string[] }
  | { type: 'recursive'; value: boolean }
  | { type: 'mode'; value: MatchMode }
  | { type: 'threshold'; value: number }
  | { type: 'scanStart'; taskId: string }
  | { type: 'scanAnswer'; taskId: string; entries: CopyEntry[] }
  | { type: 'scanFailed'; taskId: string; text: string }
  | { type: 'scanEnd'; taskId: string }
  | { type: 'progress'; event: ProgressEvent }
  | { type: 'toggle'; path: string }
  | { type: 'selectAll'; paths: string[]; on: boolean }
  | { type: 'deleteStart' }
  | { type: 'deleteAnswer'; report: CopiesReport; targets: string[] }
  | { type: 'deleteEnd' };

export const initialFindCopies: FindCopiesState = {
  alert: '',
  seed: null,
  resolving: false,
  dragOver: false,
  dirs: [],
  recursive: true,
  mode: 'exact',
  threshold: 0.85,
  scanning: false,
  taskId: null,
  progress: null,
  results: null,
  selected: new Set(),
  rowErrors: new Map(),
  deleting: false,
  report: null,
};

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// The copies found, without the seed.
export function copiesOf(state: Pick<FindCopiesState, 'results'>): CopyEntry[] {
  return state.results ? state.results.entries.slice(1) : [];
}

// The scan request: the similarity threshold only in the similar mode.
export function findRequest(state: FindCopiesState, seedPath: string, searchDirs: string[], taskId: string): Record<string, unknown> {
  const request: Record<string, unknown> = { seed_path: seedPath, search_dirs: searchDirs, recursive: state.recursive, match_mode: state.mode };
  if (state.mode === 'similar') request.similarity_threshold = state.threshold;
  request.task_id = taskId;
  return request;
}

// The copies after a deletion: the deleted ones and those already gone from the disk leave the
// list; the others that failed stay with their code. The seed stays first.
function settledCopies(state: FindCopiesState, targets: string[], report: CopiesReport | null | undefined): FindCopiesState {
  const failed = Array.isArray(report?.failed) ? report.failed : [];
  const gone = failed.filter((f) => f.code === 'FILE_NOT_FOUND').map((f) => f.path);
  const outcome = rowOutcome(targets, { done: [...(report?.deleted ?? []), ...gone], failed: failed.map((f) => ({ path: f.path, error: f.code })) }, 0);
  if (!state.results) return { ...state, selected: new Set([...state.selected].filter((p) => !outcome.done.has(p))) };
  const [seed, ...copies] = state.results.entries;
  const list = settleRows({ items: copies, selection: state.selected, errors: state.rowErrors }, (e) => e.path, targets, outcome);
  return { ...state, results: { entries: seed ? [seed, ...list.items] : list.items }, selected: list.selection, rowErrors: list.errors };
}

export function findCopiesReducer(state: FindCopiesState, action: FindCopiesAction): FindCopiesState {
  const mine = 'taskId' in action && action.taskId === state.taskId;
  switch (action.type) {
    case 'alert':
      return { ...state, alert: action.text };
    case 'resolving':
      return { ...state, resolving: action.on };
    case 'seed':
      return action.alert === undefined ? { ...state, seed: action.seed } : { ...state, seed: action.seed, alert: action.alert };
    case 'dragOver':
      return { ...state, dragOver: action.on };
    // What was typed; the same lines keep the list as it is.
    case 'dirs':
      return sameList(state.dirs, action.dirs) ? state : { ...state, dirs: action.dirs };
    case 'recursive':
      return { ...state, recursive: action.value };
    case 'mode':
      return { ...state, mode: action.value };
    case 'threshold':
      return { ...state, threshold: action.value };
    case 'scanStart':
      return { ...state, taskId: action.taskId, scanning: true, results: null, selected: new Set(), rowErrors: new Map(), report: null, progress: null, alert: '' };
    case 'scanAnswer':
      return mine ? { ...state, results: { entries: action.entries } } : state;
    case 'scanFailed':
      return mine ? { ...state, alert: action.text } : state;
    case 'scanEnd':
      return { ...state, taskId: mine ? null : state.taskId, scanning: false };
    case 'progress':
      return state.taskId !== null && action.event.task_id === state.taskId ? { ...state, progress: action.event } : state;
    case 'toggle': {
      const next = new Set(state.selected);
      if (next.has(action.path)) next.delete(action.path);
      else next.add(action.path);
      return { ...state, selected: next };
    }
    case 'selectAll':
      return { ...state, selected: action.on ? new Set(action.paths) : new Set() };
    case 'deleteStart':
      return { ...state, alert: '', report: null, deleting: true };
    case 'deleteAnswer':
      return { ...settledCopies(state, action.targets, action.report), report: action.report };
    case 'deleteEnd':
      return { ...state, deleting: false };
  }
}
