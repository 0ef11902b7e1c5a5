// The Disk Info tab's state and its reducer: the live rates, the protected paths' panel, and the
// largest files of one disk with their selection and the deletions under way. (The disks, the
// drives' health and the protected paths are loaded with useCommand.)

import { settleRows, singleOutcome, type RowOutcome } from '../../store/rowOutcome';

export interface DiskInfo {
  mount_point: string;
  name: string;
  file_system: string;
  total_bytes: number;
  used_bytes: number;
  available_bytes: number;
  usage_ratio: number;
  is_removable: boolean;
}

export interface DiskIoRate {
  mount_point: string;
  name: string;
  read_bytes_per_sec: number;
  write_bytes_per_sec: number;
}

export interface DiskHealth {
  device_id: string;
  model: string;
  serial: string;
  disk_type: string;
  status: string;
  status_raw: string;
  power_on_hours: number | null;
  reallocated_sectors: number | null;
  wear_leveling_pct: number | null;
  temperature_celsius: number | null;
  total_bytes_written_gb: number | null;
  nand_writes_gb: number | null;
  remaining_life_pct: number | null;
  error: string | null;
}

export interface TopFile {
  path: string;
  name: string;
  size: number;
}

export interface ProtectedPath {
  path: string;
  name: string;
  added_at: number;
}

export type PendingDelete = { kind: 'one'; path: string } | { kind: 'bulk' } | null;

// The largest files of the disk last scanned.
export interface TopState {
  mount: string;
  count: number;
  files: TopFile[];
  scanning: boolean;
  error: string;
  selection: ReadonlySet<string>;
  // path → the error of its failed deletion, for the files that stayed
  rowErrors: ReadonlyMap<string, string>;
  deleting: ReadonlySet<string>;
  bulkDeleting: boolean;
}

export interface DiskInfoState {
  alert: string;
  monitoring: boolean;
  monitorBusy: boolean;
  rates: ReadonlyMap<string, DiskIoRate>;
  top: TopState;
  pending: PendingDelete;
  protectedOpen: boolean;
}

export const INITIAL_DISK_INFO: DiskInfoState = {
  alert: '',
  monitoring: false,
  monitorBusy: false,
  rates: new Map(),
  top: { mount: '', count: 20, files: [], scanning: false, error: '', selection: new Set(), rowErrors: new Map(), deleting: new Set(), bulkDeleting: false },
  pending: null,
  protectedOpen: false,
};

export type DiskInfoAction =
  | { type: 'protectedOpen' }
  | { type: 'alert'; text: string }
  | { type: 'monitorBusy'; busy: boolean }
  | { type: 'monitoring'; on: boolean }
  | { type: 'rates'; list: DiskIoRate[] }
  | { type: 'topCount'; count: number }
  | { type: 'topStart'; mount: string }
  | { type: 'topFiles'; list: unknown }
  | { type: 'topError'; text: string }
  | { type: 'topEnd' }
  | { type: 'dropTop'; paths: string[] }
  | { type: 'toggleTop'; path: string }
  | { type: 'tickAllTop'; on: boolean }
  | { type: 'deleteStart'; path: string }
  | { type: 'deleteEnd'; path: string }
  | { type: 'bulkStart' }
  // Each sent path with its error, or null when it went.
  | { type: 'bulkDone'; results: { path: string; error: string | null }[] }
  | { type: 'deleteFailed'; path: string; error: string }
  | { type: 'pending'; pending: PendingDelete };

// A list answer, or none when the answer is no list.
export const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const without = (set: ReadonlySet<string>, drop: ReadonlySet<string>) => new Set([...set].filter((p) => !drop.has(p)));

// The list after deletions: the files that went leave it, the others stay with their errors.
function settledTop(top: TopState, sent: string[], outcome: RowOutcome): TopState {
  const list = settleRows({ items: top.files, selection: top.selection, errors: top.rowErrors }, (f) => f.path, sent, outcome);
  return { ...top, files: list.items, selection: list.selection, rowErrors: list.errors };
}

function topReducer(top: TopState, action: DiskInfoAction): TopState {
  switch (action.type) {
    case 'topCount':
      return { ...top, count: action.count };
    case 'topStart':
      return { ...top, mount: action.mount, scanning: true, error: '', files: [], selection: new Set(), rowErrors: new Map() };
    case 'topFiles':
      return { ...top, files: list<TopFile>(action.list) };
    case 'topError':
      return { ...top, error: action.text };
    case 'topEnd':
      return { ...top, scanning: false };
    case 'dropTop':
      return settledTop(top, action.paths, { done: new Set(action.paths), failed: new Map() });
    case 'deleteFailed':
      return settledTop(top, [action.path], singleOutcome(action.path, action.error));
    case 'toggleTop':
      return { ...top, selection: top.selection.has(action.path) ? without(top.selection, new Set([action.path])) : new Set(top.selection).add(action.path) };
    case 'tickAllTop':
      return { ...top, selection: action.on ? new Set(top.files.map((f) => f.path)) : new Set() };
    case 'deleteStart':
      return { ...top, deleting: new Set(top.deleting).add(action.path) };
    case 'deleteEnd':
      return { ...top, deleting: without(top.deleting, new Set([action.path])) };
    case 'bulkStart':
      return { ...top, bulkDeleting: true };
    case 'bulkDone': {
      const sent = action.results.map((r) => r.path);
      const failed = action.results.filter((r) => r.error !== null);
      const outcome = { done: new Set(action.results.filter((r) => r.error === null).map((r) => r.path)), failed: new Map(failed.map((r) => [r.path, r.error as string])) };
      const settled = settledTop(top, sent, outcome);
      return { ...settled, error: failed.length > 0 ? (failed[failed.length - 1].error as string) : top.error, bulkDeleting: false };
    }
    default:
      return top;
  }
}

// A drive's type or raw status as the back-end words it: its word for a value it could not read
// ("Unknown") in the page's language; the device's own words (a model's type, "OK", "Pred Fail")
// as they came.
export function driveWord(raw: string | null | undefined, unknownText: string): string {
  const text = (raw ?? '').trim();
  return text.toLowerCase() === 'unknown' ? unknownText : text;
}

export function diskInfoReducer(state: DiskInfoState, action: DiskInfoAction): DiskInfoState {
  switch (action.type) {
    case 'protectedOpen':
      return { ...state, protectedOpen: !state.protectedOpen };
    case 'alert':
      return { ...state, alert: action.text };
    case 'monitorBusy':
      return { ...state, monitorBusy: action.busy };
    case 'monitoring':
      return { ...state, monitoring: action.on, rates: action.on ? state.rates : new Map() };
    case 'rates':
      return { ...state, rates: new Map(action.list.map((r) => [r.mount_point, r])) };
    case 'pending':
      return { ...state, pending: action.pending };
    default:
      return { ...state, top: topReducer(state.top, action) };
  }
}

export function selectedSize(top: TopState): number {
  return top.files.reduce((n, f) => (top.selection.has(f.path) ? n + (f.size || 0) : n), 0);
}
