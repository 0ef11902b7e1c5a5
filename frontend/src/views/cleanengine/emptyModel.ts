// The empty-files and empty-folders tabs: what tells the two apart, their state and its one
// reducer (the scan inputs, the result with its selection, the question open and the deletion's
// report).

import { k } from '../../i18n/keys';
import { rowOutcome, settleRows, singleOutcome, type RowOutcome } from '../../store/rowOutcome';
import type { RandomTaskPrefix } from '../../store/tasks';
import { baseName, CLEAN_LABELS, detailLines, reduceInput, toggled, withAll, type InputAction, type ScanSpec } from './cleanModel';
import type { PendingClean } from './parts';

export interface Item {
  path: string;
  name: string;
  size?: number;
  recursive_empty?: boolean;
}

export interface DeleteReport {
  deleted: number;
  errors: string[];
  done?: string[];
  failed?: { path: string; error: string }[];
}

// Their commands, texts and ids, and whether the tab follows its deletion (progress block,
// listener, the task re-attached after a remount, the background line), which only the
// empty-files tab does.
export interface EmptyKind {
  testId: string;
  scan: ScanSpec;
  folders: boolean;
  pick(answer: unknown): Item[];
  scanCommand: string;
  deleteOneCommand: string;
  executeCommand: string;
  idPrefix: RandomTaskPrefix;
  icon: string;
  // The confirmation's detail of the chosen paths.
  detail(paths: string[]): string;
  follows: boolean;
  keys: {
    confirmOne: string;
    confirmMany: string;
    beforeTitle: string;
    beforeHint: string;
    resultTitle: string;
    found: string;
    none: string;
    noneHint: string;
    deleteSelected: string;
  };
}

const listOf = (field: 'files' | 'dirs') => (answer: unknown): Item[] => {
  const items = (answer as Record<string, Item[] | undefined> | null)?.[field];
  return Array.isArray(items) ? items : [];
};

export const EMPTY_FILES: EmptyKind = {
  testId: 'ce-empty',
  scan: { labels: CLEAN_LABELS, prefix: 'ce-empty', scan: k('cleanEngine.scan') },
  folders: false,
  pick: listOf('files'),
  scanCommand: 'clean_scan',
  deleteOneCommand: 'clean_delete_single',
  executeCommand: 'clean_execute',
  idPrefix: 'clean_',
  icon: '📄',
  detail: (paths) => detailLines(paths.map(baseName)),
  follows: true,
  keys: {
    confirmOne: k('cleanEngine.confirmDeleteFile'),
    confirmMany: k('cleanEngine.confirmDeleteFiles'),
    beforeTitle: k('cleanEngine.beforeScanTitle'),
    beforeHint: k('cleanEngine.beforeScanHint'),
    resultTitle: k('cleanEngine.resultTitle'),
    found: k('cleanEngine.filesFound'),
    none: k('cleanEngine.noEmptyFiles'),
    noneHint: k('cleanEngine.noEmptyFilesHint'),
    deleteSelected: k('cleanEngine.deleteSelected'),
  },
};

export const EMPTY_DIRS: EmptyKind = {
  testId: 'ce-emptydirs',
  scan: { labels: CLEAN_LABELS, prefix: 'ce-dirs', scan: k('cleanEngine.scanEmptyDirs') },
  folders: true,
  pick: listOf('dirs'),
  scanCommand: 'clean_scan_empty_dirs',
  deleteOneCommand: 'clean_delete_empty_dir_single',
  executeCommand: 'clean_execute_empty_dirs',
  idPrefix: 'cleandir_',
  icon: '📁',
  detail: (paths) => detailLines(paths),
  follows: false,
  keys: {
    confirmOne: k('cleanEngine.confirmDeleteDir'),
    confirmMany: k('cleanEngine.confirmDeleteDirs'),
    beforeTitle: k('cleanEngine.beforeScanDirTitle'),
    beforeHint: k('cleanEngine.beforeScanDirHint'),
    resultTitle: k('cleanEngine.resultDirTitle'),
    found: k('cleanEngine.dirsFound'),
    none: k('cleanEngine.noEmptyDirs'),
    noneHint: k('cleanEngine.noEmptyDirsHint'),
    deleteSelected: k('cleanEngine.deleteDirsSelected'),
  },
};

export interface EmptyState {
  exclude: string;
  subdirs: boolean;
  result: { items: Item[]; total_count: number } | null;
  selection: ReadonlySet<string>;
  // path → the error of its last action, for the rows that stayed
  rowErrors: ReadonlyMap<string, string>;
  report: DeleteReport | null;
  scanning: boolean;
  pending: PendingClean | null;
  alert: string;
}

export type EmptyAction =
  | InputAction
  | { type: 'scanStart' }
  | { type: 'scanResult'; items: Item[] }
  | { type: 'scanEnd' }
  | { type: 'toggle'; path: string }
  | { type: 'selectAll'; on: boolean }
  | { type: 'ask'; pending: PendingClean | null }
  | { type: 'removed'; paths: string[] }
  | { type: 'rowFailed'; path: string; text: string }
  // The deletion itself (its id, busy state and progress) is the shared task hook's.
  | { type: 'deleteStart' }
  | { type: 'deleteAnswer'; report: DeleteReport; paths: string[] };

export const initialEmpty: EmptyState = { exclude: '', subdirs: true, result: null, selection: new Set(), rowErrors: new Map(), report: null, scanning: false, pending: null, alert: '' };

// The list after an action on `sent`: what succeeded leaves, what failed stays with its error.
function settled(state: EmptyState, sent: string[], outcome: RowOutcome): EmptyState {
  if (!state.result) return state;
  const list = settleRows({ items: state.result.items, selection: state.selection, errors: state.rowErrors }, (i) => i.path, sent, outcome);
  return { ...state, result: { items: list.items, total_count: list.items.length }, selection: list.selection, rowErrors: list.errors };
}

// The selected paths in the order of the result.
export function selectedItems(state: EmptyState): string[] {
  return state.result ? state.result.items.map((i) => i.path).filter((p) => state.selection.has(p)) : [];
}

export function emptyReducer(state: EmptyState, action: EmptyAction): EmptyState {
  switch (action.type) {
    case 'exclude':
    case 'subdirs':
    case 'alert':
      return reduceInput(state, action);
    case 'scanStart':
      return { ...state, alert: '', result: null, selection: new Set(), rowErrors: new Map(), report: null, scanning: true };
    case 'scanResult':
      return { ...state, result: { items: action.items, total_count: action.items.length }, selection: new Set(action.items.map((i) => i.path)) };
    case 'scanEnd':
      return { ...state, scanning: false };
    case 'toggle':
      return { ...state, selection: toggled(state.selection, action.path) };
    case 'selectAll':
      return { ...state, selection: action.on ? withAll(new Set(), state.result?.items.map((i) => i.path) ?? [], true) : new Set() };
    case 'ask':
      return { ...state, pending: action.pending };
    case 'removed':
      return settled(state, action.paths, { done: new Set(action.paths), failed: new Map() });
    case 'rowFailed':
      return { ...settled(state, [action.path], singleOutcome(action.path, action.text)), alert: action.text };
    case 'deleteStart':
      return { ...state, alert: '', report: null };
    case 'deleteAnswer':
      return { ...settled(state, action.paths, rowOutcome(action.paths, action.report, action.report?.deleted ?? 0)), report: action.report };
  }
}
