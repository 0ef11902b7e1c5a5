// The cold-file tab's state and its one reducer: the scan inputs, the result with its selection
// and filter, and the migration's progress block and report.

import { rowOutcome, settleRows, singleOutcome, type RowFailure, type RowOutcome } from '../../store/rowOutcome';
import { reduceInput, toggled, withAll, type InputAction } from './cleanModel';

export interface ColdFile {
  info: { path: string; name: string; size: number };
  days_since_access: number;
  // What the scan saw of the file, sent back as it came with its migration.
  seen?: unknown;
}

export interface ColdResult {
  files: ColdFile[];
  total_size: number;
}

export interface MigrateReport {
  migrated: number;
  skipped: number;
  errors: string[];
  // One per skipped file with its reason, when the answer tells them.
  skipped_files?: RowFailure[];
}

// The skipped files the answer names, each with its reason.
export function skippedFiles(report: MigrateReport | null | undefined): RowFailure[] {
  return Array.isArray(report?.skipped_files) ? report.skipped_files.filter((f) => typeof f?.path === 'string') : [];
}

// The error texts that no skipped file's reason already tells.
export function unexplained(report: MigrateReport | null | undefined): string[] {
  const told = new Set(skippedFiles(report).map((f) => f.reason ?? f.error ?? ''));
  return (Array.isArray(report?.errors) ? report.errors : []).filter((e) => !told.has(e));
}

// What a migration did to each sent file: moved, or skipped or failed with its reason.
export function migrationOutcome(sent: string[], report: MigrateReport | null | undefined): RowOutcome {
  const skipped = skippedFiles(report);
  const named = Array.isArray(report?.skipped_files);
  return rowOutcome(sent, { errors: report?.errors }, report?.migrated ?? 0, skipped, named ? 0 : (report?.skipped ?? 0));
}

export interface ColdState {
  exclude: string;
  days: number;
  subdirs: boolean;
  result: ColdResult | null;
  selection: ReadonlySet<string>;
  // path → why its last action left it where it is
  rowErrors: ReadonlyMap<string, string>;
  filter: string;
  archive: string;
  report: MigrateReport | null;
  scanning: boolean;
  // The progress block of a migration started here (its id, progress and busy state are the
  // shared task hook's).
  showProgress: boolean;
  alert: string;
}

export type ColdAction =
  | InputAction
  | { type: 'days'; value: number }
  | { type: 'filter'; value: string }
  | { type: 'archive'; value: string }
  | { type: 'scanStart' }
  | { type: 'scanResult'; answers: (Partial<ColdResult> | null | undefined)[] }
  | { type: 'scanEnd' }
  | { type: 'toggle'; path: string }
  | { type: 'toggleVisible'; paths: string[]; on: boolean }
  | { type: 'deleted'; path: string }
  | { type: 'deleteFailed'; path: string; text: string }
  | { type: 'migrateStart' }
  | { type: 'migrateAnswer'; report: MigrateReport; sent: string[] }
  | { type: 'migrateFailed'; text: string };

export const initialCold: ColdState = {
  exclude: '',
  days: 90,
  subdirs: true,
  result: null,
  selection: new Set(),
  rowErrors: new Map(),
  filter: '',
  archive: '',
  report: null,
  scanning: false,
  showProgress: false,
  alert: '',
};

// The files of every scanned folder in turn, their sizes summed.
export function joinAnswers(answers: (Partial<ColdResult> | null | undefined)[]): ColdResult {
  const files: ColdFile[] = [];
  let total = 0;
  for (const answer of answers) {
    files.push(...(Array.isArray(answer?.files) ? answer.files : []));
    total += answer?.total_size ?? 0;
  }
  return { files, total_size: total };
}

// The rows whose name or path holds the filter text, in any case.
export function visibleFiles(result: ColdResult | null, filter: string): ColdFile[] {
  if (!result) return [];
  const needle = filter.trim().toLowerCase();
  if (needle === '') return result.files;
  return result.files.filter((f) => f.info.name.toLowerCase().includes(needle) || f.info.path.toLowerCase().includes(needle));
}

// The selected paths in the order of the result.
export function selectedFiles(state: ColdState): string[] {
  return state.result ? state.result.files.map((f) => f.info.path).filter((p) => state.selection.has(p)) : [];
}

// The list after an action on `sent`: the files that moved or went leave it (their sizes off the
// total), the others stay with their reason.
function settled(state: ColdState, sent: string[], outcome: RowOutcome): ColdState {
  const r = state.result;
  if (!r) return state;
  const list = settleRows({ items: r.files, selection: state.selection, errors: state.rowErrors }, (f) => f.info.path, sent, outcome);
  const gone = r.files.filter((f) => outcome.done.has(f.info.path)).reduce((n, f) => n + (f.info.size || 0), 0);
  return { ...state, result: { files: list.items, total_size: Math.max(0, r.total_size - gone) }, selection: list.selection, rowErrors: list.errors };
}

// What the scan saw of each selected file, in the order of selectedFiles (null where a row has
// no record).
export function selectedSeen(state: ColdState): unknown[] {
  return state.result ? state.result.files.filter((f) => state.selection.has(f.info.path)).map((f) => f.seen ?? null) : [];
}

export function coldReducer(state: ColdState, action: ColdAction): ColdState {
  switch (action.type) {
    case 'exclude':
    case 'subdirs':
    case 'alert':
      return reduceInput(state, action);
    case 'days':
    case 'filter':
    case 'archive':
      return { ...state, [action.type]: action.value };
    case 'scanStart':
      return { ...state, result: null, report: null, selection: new Set(), rowErrors: new Map(), filter: '', scanning: true };
    case 'scanResult': {
      const result = joinAnswers(action.answers);
      return { ...state, result, selection: new Set(result.files.map((f) => f.info.path)) };
    }
    case 'scanEnd':
      return { ...state, scanning: false };
    case 'toggle':
      return { ...state, selection: toggled(state.selection, action.path) };
    case 'toggleVisible':
      return { ...state, selection: withAll(state.selection, action.paths, action.on) };
    case 'deleted':
      return settled(state, [action.path], singleOutcome(action.path, null));
    case 'deleteFailed':
      return { ...settled(state, [action.path], singleOutcome(action.path, action.text)), alert: action.text };
    case 'migrateStart':
      return { ...state, report: null, showProgress: true };
    case 'migrateAnswer':
      return { ...settled(state, action.sent, migrationOutcome(action.sent, action.report)), report: action.report };
    // A failed call sends no "done": the progress block goes with the failure.
    case 'migrateFailed':
      return { ...state, alert: action.text, showProgress: false };
  }
}
