// The duplicate tab's state and its one reducer: the scan inputs, the groups with the kept file of
// each, their expansion, selection and page, and the scan or deletion under way with its progress
// and report.

import type { ProgressEvent } from '../../store/tasks';
import { reduceInput, toggled, wasted, type DuplicateGroup, type InputAction } from './cleanModel';

export interface DuplicatesResult {
  groups: DuplicateGroup[];
  total_wasted: number;
}

export interface DeleteReport {
  deleted: number;
  freed_bytes: number;
  errors: string[];
}

export interface DuplicatesState {
  exclude: string;
  subdirs: boolean;
  result: DuplicatesResult | null;
  // hash → the path of the file the group keeps
  kept: ReadonlyMap<string, string>;
  expanded: ReadonlySet<string>;
  selected: ReadonlySet<string>;
  page: number;
  report: DeleteReport | null;
  scanning: boolean;
  deleting: boolean;
  showProgress: boolean;
  progress: ProgressEvent | null;
  alert: string;
}

// What a finished deletion takes off the result: one group's other files, the selected groups,
// or everything.
export type Deleted = { kind: 'group'; hash: string; keep: string | undefined } | { kind: 'file'; hash: string; path: string } | { kind: 'selected'; hashes: string[] } | { kind: 'all' };

export type DuplicatesAction =
  | InputAction
  | { type: 'page'; page: number }
  | { type: 'expand'; hash: string }
  | { type: 'select'; hash: string }
  | { type: 'selectAll'; on: boolean }
  | { type: 'keep'; hash: string; path: string }
  | { type: 'scanStart' }
  | { type: 'scanAnswer'; groups: DuplicateGroup[]; totalWasted: number | undefined; cancelledText: string | null }
  | { type: 'scanEnd' }
  | { type: 'progress'; event: ProgressEvent }
  | { type: 'deleteStart'; asReport: boolean }
  // A group deletion's answer becomes the report, or (`asReport` false) its errors the alert.
  | { type: 'deleteAnswer'; deleted: Deleted; answer: DeleteReport; asReport: boolean }
  | { type: 'fileDeleted'; hash: string; path: string }
  | { type: 'deleteEnd' };

export const initialDuplicates: DuplicatesState = {
  exclude: '',
  subdirs: true,
  result: null,
  kept: new Map(),
  expanded: new Set(),
  selected: new Set(),
  page: 0,
  report: null,
  scanning: false,
  deleting: false,
  showProgress: false,
  progress: null,
  alert: '',
};

// The file a group keeps: the one chosen, else its first.
export function keptOf(state: Pick<DuplicatesState, 'kept'>, group: DuplicateGroup): string | undefined {
  return state.kept.get(group.hash) ?? group.files[0]?.path;
}

// The paths a deletion of these groups removes: all but each group's kept file.
export function surplus(state: Pick<DuplicatesState, 'kept'>, groups: DuplicateGroup[]): string[] {
  return groups.flatMap((g) => {
    const keep = keptOf(state, g);
    return g.files.filter((f) => f.path !== keep).map((f) => f.path);
  });
}

// The groups with `fn` applied; those left with fewer than two files go and the waste is recounted.
function regroup(result: DuplicatesResult | null, fn: (groups: DuplicateGroup[]) => DuplicateGroup[]): DuplicatesResult | null {
  if (!result) return result;
  const groups = fn(result.groups).filter((g) => g.files.length >= 2);
  return { groups, total_wasted: wasted(groups) };
}

function afterDelete(state: DuplicatesState, deleted: Deleted): DuplicatesState {
  switch (deleted.kind) {
    case 'group':
      return { ...state, result: regroup(state.result, (gs) => gs.map((g) => (g.hash === deleted.hash ? { ...g, files: g.files.filter((f) => f.path === deleted.keep) } : g))) };
    case 'file':
      return { ...state, result: regroup(state.result, (gs) => gs.map((g) => (g.hash === deleted.hash ? { ...g, files: g.files.filter((f) => f.path !== deleted.path) } : g))) };
    case 'selected': {
      const hashes = new Set(deleted.hashes);
      return { ...state, result: regroup(state.result, (gs) => gs.filter((g) => !hashes.has(g.hash))), selected: new Set() };
    }
    case 'all':
      return { ...state, result: null, expanded: new Set(), kept: new Map(), selected: new Set() };
  }
}

export function duplicatesReducer(state: DuplicatesState, action: DuplicatesAction): DuplicatesState {
  switch (action.type) {
    case 'exclude':
    case 'subdirs':
    case 'alert':
      return reduceInput(state, action);
    case 'page':
      return { ...state, page: action.page };
    case 'expand':
      return { ...state, expanded: toggled(state.expanded, action.hash) };
    case 'select':
      return { ...state, selected: toggled(state.selected, action.hash) };
    case 'selectAll':
      return { ...state, selected: action.on ? new Set(state.result?.groups.map((g) => g.hash) ?? []) : new Set() };
    case 'keep':
      return { ...state, kept: new Map(state.kept).set(action.hash, action.path) };
    case 'scanStart':
      return {
        ...state,
        alert: '',
        result: null,
        report: null,
        expanded: new Set(),
        kept: new Map(),
        selected: new Set(),
        page: 0,
        progress: null,
        showProgress: true,
        scanning: true,
      };
    case 'scanAnswer':
      return {
        ...state,
        result: { groups: action.groups, total_wasted: action.totalWasted ?? wasted(action.groups) },
        kept: new Map(action.groups.filter((g) => g.files.length > 0).map((g) => [g.hash, g.files[0].path])),
        alert: action.cancelledText ?? state.alert,
      };
    case 'scanEnd':
      return { ...state, scanning: false, showProgress: false };
    case 'progress':
      return { ...state, progress: action.event, showProgress: action.event.stage === 'done' ? false : state.showProgress };
    case 'deleteStart':
      return action.asReport
        ? { ...state, report: null, progress: null, showProgress: true, alert: '', deleting: true }
        : { ...state, alert: '', deleting: true };
    case 'deleteAnswer': {
      const next = afterDelete(state, action.deleted);
      if (action.asReport) return { ...next, report: action.answer };
      const errors = action.answer?.errors ?? [];
      return errors.length > 0 ? { ...next, alert: errors.join('; ') } : next;
    }
    case 'fileDeleted':
      return afterDelete(state, { kind: 'file', hash: action.hash, path: action.path });
    case 'deleteEnd':
      return { ...state, deleting: false, showProgress: false };
  }
}
