// The task part of the application store as plain functions over its progress map, so that
// the rules (stage "done" completes a record, old completed records are pruned) are testable
// without a page.

export interface ProgressEvent {
  task_id: string;
  processed_bytes: number;
  total_bytes: number;
  processed_files: number;
  total_files: number;
  stage: string;
}

export interface CompletionPayload {
  task_id: string;
  processed_files: number;
  total_files: number;
  errors: string[];
}

export interface ProgressRecord extends ProgressEvent {
  completed: boolean;
  errors: string[];
}

// Insertion order is the age of a record.
export type ProgressMap = Map<string, ProgressRecord>;

export const PRUNE_ABOVE = 40;
export const COMPLETED_KEPT = 20;

// Above PRUNE_ABOVE records, the oldest completed ones go until COMPLETED_KEPT completed remain;
// running records are never removed.
export function prune(map: ProgressMap): ProgressMap {
  if (map.size <= PRUNE_ABOVE) return map;
  const completed = [...map.values()].filter((r) => r.completed);
  const excess = completed.length - COMPLETED_KEPT;
  if (excess <= 0) return map;
  const out = new Map(map);
  for (const record of completed.slice(0, excess)) out.delete(record.task_id);
  return out;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function applyProgress(map: ProgressMap, event: ProgressEvent): ProgressMap {
  const previous = map.get(event.task_id);
  const out = new Map(map);
  const stage = String(event.stage ?? '');
  out.set(event.task_id, {
    task_id: event.task_id,
    processed_bytes: count(event.processed_bytes),
    total_bytes: count(event.total_bytes),
    processed_files: count(event.processed_files),
    total_files: count(event.total_files),
    stage,
    completed: stage === 'done',
    errors: previous?.errors ?? [],
  });
  // A task's last event is its "done"; nothing else announces the end, so prune here too.
  return stage === 'done' ? prune(out) : out;
}

export function applyComplete(map: ProgressMap, payload: CompletionPayload): ProgressMap {
  const previous = map.get(payload.task_id) ?? {
    task_id: payload.task_id,
    processed_bytes: 0,
    total_bytes: 0,
    processed_files: 0,
    total_files: 0,
    stage: 'done',
    completed: true,
    errors: [],
  };
  const out = new Map(map);
  out.set(payload.task_id, {
    ...previous,
    task_id: payload.task_id,
    processed_files: count(payload.processed_files),
    total_files: count(payload.total_files),
    completed: true,
    errors: Array.isArray(payload.errors) ? payload.errors.map(String) : [],
  });
  return prune(out);
}

// ---- task ids ------------------------------------------------------------------------------------

function random36(length: number): string {
  const digits = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => digits[b % 36]).join('');
}

export type RandomTaskPrefix = 'task_' | 'clean_' | 'cleandir_' | 'junk_';
export type TimedTaskPrefix = 'dup_scan_' | 'enc-' | 'dec-' | 'encfolder-';

// "task_1718000000000_k3j9x0a": the prefix, Unix milliseconds, "_" and seven base-36 characters.
export function makeTaskId(prefix: RandomTaskPrefix, now: number = Date.now()): string {
  return `${prefix}${now}_${random36(7)}`;
}

// "dup_scan_1718000000000", "enc-1718000000000".
export function makeTimedTaskId(prefix: TimedTaskPrefix, now: number = Date.now()): string {
  return `${prefix}${now}`;
}

// The back-end's fixed ids, used only to cancel.
export const TOP_FILES_TASK_ID = 'top_files_scan';
export const SMART_DELETE_TASK_ID = 'smartdelete_scan';

// ---- size texts ----------------------------------------------------------------------------------

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// short: one decimal, a trailing ".0" dropped (1.5 KB, 2 KB, 512 B);
// fixedFromKb: bytes without decimals, larger units with one decimal (512 B, 2.0 KB);
// fixed: always one decimal (512.0 B, 2.0 KB).
export type SizeStyle = 'short' | 'fixedFromKb' | 'fixed';

export function formatSize(bytes: number | null | undefined, style: SizeStyle = 'short'): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = bytes / Math.pow(1024, index);
  let number: string;
  if (style === 'short') number = String(parseFloat(value.toFixed(1)));
  else if (style === 'fixedFromKb' && index === 0) number = value.toFixed(0);
  else number = value.toFixed(1);
  return `${number} ${UNITS[index]}`;
}
