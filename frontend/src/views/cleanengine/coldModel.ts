// The cold-file tab's state and its one reducer: the scan inputs, the result with its selection
// and filter, and the migration's progress block and report.

import { reduceInput, toggled, withAll, without, type InputAction } from './cleanModel';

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
}

export interface ColdState {
  exclude: string;
  days: number;
  subdirs: boolean;
  result: ColdResult | null;
  selection: ReadonlySet<string>;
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
  | { type: 'migrateStart' }
  | { type: 'migrateAnswer'; report: MigrateReport }
  | { type: 'migrateFailed'; text: string };

export const initialCold: ColdState = {
  exclude: '',
  days: 90,
  subdirs: true,
  result: null,
  selection: new Set(),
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
      return { ...state, result: null, report: null, selection: new Set(), filter: '', scanning: true };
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
    case 'deleted': {
      const r = state.result;
      const gone = r?.files.find((f) => f.info.path === action.path);
      const result = r && { files: r.files.filter((f) => f.info.path !== action.path), total_size: Math.max(0, r.total_size - (gone?.info.size ?? 0)) };
      return { ...state, result, selection: without(state.selection, [action.path]) };
    }
    case 'migrateStart':
      return { ...state, report: null, showProgress: true };
    case 'migrateAnswer':
      return { ...state, report: action.report };
    // A failed call sends no "done": the progress block goes with the failure.
    case 'migrateFailed':
      return { ...state, alert: action.text, showProgress: false };
  }
}
