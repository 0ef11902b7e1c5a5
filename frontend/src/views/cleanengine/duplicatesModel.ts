// The duplicate tab's state and its one reducer: the scan inputs, the groups with the kept file of
// each, their expansion, selection and page, and the scan or deletion under way with its progress
// and report.

import { rowOutcome, settleGroups, settleRows, singleOutcome, type RowOutcome } from '../../store/rowOutcome';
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
  done?: string[];
  failed?: { path: string; error: string }[];
}

export interface DuplicatesState {
  exclude: string;
  subdirs: boolean;
  result: DuplicatesResult | null;
  // hash → the path of the file the group keeps
  kept: ReadonlyMap<string, string>;
  expanded: ReadonlySet<string>;
  selected: ReadonlySet<string>;
  // path → the error of its failed deletion, for the copies that stayed
  rowErrors: ReadonlyMap<string, string>;
  // The groups a deletion found broken: a copy is gone or no longer holds the group's bytes.
  broken: ReadonlySet<string>;
  page: number;
  report: DeleteReport | null;
  scanning: boolean;
  deleting: boolean;
  showProgress: boolean;
  progress: ProgressEvent | null;
  alert: string;
}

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
  // The answer for the files sent (`sent`, the groups' surplus, or the one copy of a row's
  // Delete): it becomes the report, or (`asReport` false, one group's 🗑 or one row) its errors
  // the alert.
  | { type: 'deleteAnswer'; sent: string[]; answer: DeleteReport; asReport: boolean }
  | { type: 'fileFailed'; path: string; text: string }
  | { type: 'deleteEnd' };

export const initialDuplicates: DuplicatesState = {
  exclude: '',
  subdirs: true,
  result: null,
  kept: new Map(),
  expanded: new Set(),
  selected: new Set(),
  rowErrors: new Map(),
  broken: new Set(),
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

// A refusal that says the group no longer holds copies of one content: its kept copy is gone, no
// other member holds the bytes, or a member's content changed since the scan.
export function breaksGroup(error: string): boolean {
  return /KEPT_FILE_MISSING|NO_OTHER_COPY|CONTENT_CHANGED/.test(error);
}

// The groups after a deletion: the deleted files leave their groups, a group stays while it holds
// two files, the copies that failed stay with their errors, and the waste is recounted.
function settled(state: DuplicatesState, sent: string[], outcome: RowOutcome): DuplicatesState {
  if (!state.result) return state;
  const groups = settleGroups(state.result.groups, (g) => g.files, (g, files) => ({ ...g, files }), (f) => f.path, outcome);
  const files = settleRows({ items: groups.flatMap((g) => g.files), selection: new Set(), errors: state.rowErrors }, (f) => f.path, sent, outcome);
  const hashes = new Set(groups.map((g) => g.hash));
  const broken = new Set([...state.broken].filter((h) => hashes.has(h)));
  for (const g of state.result.groups) {
    if (hashes.has(g.hash) && g.files.some((f) => breaksGroup(outcome.failed.get(f.path) ?? ''))) broken.add(g.hash);
  }
  return {
    ...state,
    result: { groups, total_wasted: wasted(groups) },
    rowErrors: files.errors,
    broken,
    selected: new Set([...state.selected].filter((h) => hashes.has(h))),
    expanded: new Set([...state.expanded].filter((h) => hashes.has(h))),
  };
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
        rowErrors: new Map(),
        broken: new Set(),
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
      const next = settled(state, action.sent, rowOutcome(action.sent, action.answer, action.answer?.deleted ?? 0));
      if (action.asReport) return { ...next, report: action.answer };
      const errors = action.answer?.errors ?? [];
      return errors.length > 0 ? { ...next, alert: errors.join('; ') } : next;
    }
    case 'fileFailed':
      return { ...settled(state, [action.path], singleOutcome(action.path, action.text)), alert: action.text };
    case 'deleteEnd':
      return { ...state, deleting: false, showProgress: false };
  }
}
