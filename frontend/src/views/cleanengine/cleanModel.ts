// The cleaning view's rules as plain functions: the guard entry its tabs share, sizes, the
// detail lines of its confirmations, days, selections, the junk categories and the duplicate
// groups' figures and pages. Each tab's state changes in its own reducer (the tab's *Model.ts).

import { k } from '../../i18n/keys';
import { useAppStore } from '../../store/appStore';
import type { TaskBook } from '../../store/taskBook';
import { formatSize } from '../../store/tasks';

// Every tab's task is announced under the view's own guard entry; each tab that re-attaches
// keeps its current task under its own key.
export const VIEW = 'cleanengine';
export const TAB_KEYS = {
  empty: 'cleanengine:empty',
  // Never written: the empty-folder tab's deletion is not re-attached.
  emptyDirs: 'cleanengine:emptydirs',
  cold: 'cleanengine:cold',
  duplicates: 'cleanengine:duplicates',
} as const;

// Tasks of several tabs can overlap (a migration on one tab, a deletion on another), so the
// entry is kept per task and goes only when the last of them ends; while others run it shows
// the description of the latest one still running.
const owners = new Map<string, string>();

export function beginGuard(taskId: string, description: string): void {
  owners.delete(taskId);
  owners.set(taskId, description);
  useAppStore.getState().setRunningTask(VIEW, description);
}

export function endGuard(taskId: string): void {
  if (!owners.delete(taskId)) return;
  const store = useAppStore.getState();
  const rest = [...owners.values()];
  if (rest.length === 0) store.clearRunningTask(VIEW);
  else store.setRunningTask(VIEW, rest[rest.length - 1]);
}

// A tab's re-attach id is cleared only while it still names this task.
export function beginActive(key: string, taskId: string): void {
  useAppStore.getState().setActiveTaskId(key, taskId);
}

export function endActive(key: string, taskId: string): void {
  const store = useAppStore.getState();
  if (store.activeTaskIds[key] === taskId) store.clearActiveTaskId(key);
}

// The book of a tab's tasks for the shared task hook: the view's guard entry, and with `key` the
// tab's re-attach id.
export function tabBook(key?: string): TaskBook {
  return {
    begin(taskId, description) {
      beginGuard(taskId, description);
      if (key) beginActive(key, taskId);
    },
    end(taskId) {
      endGuard(taskId);
      if (key) endActive(key, taskId);
    },
  };
}

// The four tabs of the cleaning module write "2.0 KB", the cold-file and duplicate tabs "2 KB".
export const cleanSize = (bytes: number | null | undefined): string => formatSize(bytes, 'fixedFromKb');
export const shortSize = (bytes: number | null | undefined): string => formatSize(bytes, 'short');

// The lines of a text, trimmed, empty ones dropped.
export function lines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

// The part after the last "/": on Linux a "\" is part of a name.
export function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}

export const DETAIL_LINES = 8;

// The first eight items one a line, then "… +N" for the others.
export function detailLines(items: string[]): string {
  const out = items.slice(0, DETAIL_LINES);
  if (items.length > DETAIL_LINES) out.push(`… +${items.length - DETAIL_LINES}`);
  return out.join('\n');
}

// A typed number of days: the larger of 1 and its whole value; 1 for non-numbers.
export function readDays(text: string): number {
  const value = Math.trunc(Number(text));
  return Number.isFinite(value) && value > 1 ? value : 1;
}

// ---- scan inputs -----------------------------------------------------------------------------------

// The texts of the folder tabs' scan inputs.
export interface ScanLabels {
  source: string;
  sourcePlaceholder: string;
  exclude: string;
  excludePlaceholder: string;
  excludeHint?: string;
  subdirs: string;
  subdirsHint?: string;
  scanning: string;
  rows: number;
}

// A tab's scan inputs: their texts, the scan button's text and the prefix of their test ids
// ("-source", "-exclude", "-subdirs", "-scan", "-cancel").
export interface ScanSpec {
  labels: ScanLabels;
  prefix: string;
  scan: string;
}

// The cleaning module's own tabs.
export const CLEAN_LABELS: ScanLabels = {
  source: k('cleanEngine.scanDirectory'),
  sourcePlaceholder: k('cleanEngine.noDirectorySelected'),
  exclude: k('cleanEngine.excludePaths'),
  excludePlaceholder: k('cleanEngine.excludePathsPlaceholder'),
  excludeHint: k('cleanEngine.excludePathsHint'),
  subdirs: k('cleanEngine.includeSubdirs'),
  subdirsHint: k('cleanEngine.includeSubdirsHint'),
  scanning: k('cleanEngine.scanning'),
  rows: 5,
};

// The cold-file and duplicate tabs, in the disk guard's words.
export const DISK_GUARD_LABELS: ScanLabels = {
  source: k('diskGuard.scanDirectory'),
  sourcePlaceholder: k('diskGuard.multiDirPlaceholder'),
  exclude: k('diskGuard.excludeDirs'),
  excludePlaceholder: k('diskGuard.excludeDirsPlaceholder'),
  subdirs: k('diskGuard.includeSubdirs'),
  scanning: k('diskGuard.scanning'),
  rows: 3,
};

export const COLD_SCAN: ScanSpec = { labels: DISK_GUARD_LABELS, prefix: 'cold', scan: k('diskGuard.scan') };
export const DUPLICATES_SCAN: ScanSpec = { labels: DISK_GUARD_LABELS, prefix: 'dup', scan: k('diskGuard.scanDuplicates') };

// The scan inputs the folder tabs share and their alert line, as their reducers take them.
export type InputAction = { type: 'exclude'; value: string } | { type: 'subdirs'; value: boolean } | { type: 'alert'; text: string };

export function reduceInput<S extends { exclude: string; subdirs: boolean; alert: string }>(state: S, action: InputAction): S {
  if (action.type === 'alert') return { ...state, alert: action.text };
  return { ...state, [action.type]: action.value };
}

// A set with one key added when absent, removed when present.
export function toggled<T>(set: ReadonlySet<T>, key: T): Set<T> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

// A set without the given keys.
export function without<T>(set: ReadonlySet<T>, keys: Iterable<T>): Set<T> {
  const next = new Set(set);
  for (const key of keys) next.delete(key);
  return next;
}

// A set with the given keys all added (`on`) or all removed.
export function withAll<T>(set: ReadonlySet<T>, keys: Iterable<T>, on: boolean): Set<T> {
  if (!on) return without(set, keys);
  const next = new Set(set);
  for (const key of keys) next.add(key);
  return next;
}

// The nearest whole percent of done to total, 0 without a total.
export function percentOf(done: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(done)) return 0;
  return Math.max(0, Math.min(100, Math.round((done / total) * 100)));
}

// ---- junk ------------------------------------------------------------------------------------------

export interface JunkPath {
  path: string;
  size: number;
  is_dir: boolean;
  // What the scan saw of the item, sent back as it came with the clean-up of it.
  seen?: unknown;
}

export interface JunkCategory {
  id: string;
  safety: string;
  total_size: number;
  item_count: number;
  paths: JunkPath[];
}

export const JUNK_PATHS_SHOWN = 100;

// After a scan only the categories marked safe are ticked.
export function safeSelection(categories: JunkCategory[]): Set<string> {
  return new Set(categories.filter((c) => c.safety === 'safe').flatMap((c) => c.paths.map((p) => p.path)));
}

export type TriState = 'all' | 'some' | 'none';

export function categoryState(category: JunkCategory, selection: ReadonlySet<string>): TriState {
  const ticked = category.paths.reduce((n, p) => (selection.has(p.path) ? n + 1 : n), 0);
  if (ticked === 0) return 'none';
  return ticked === category.paths.length ? 'all' : 'some';
}

// The request's sizes: each path's size from the scan, 0 for a path it does not list.
export function junkSizes(categories: JunkCategory[], paths: string[]): number[] {
  const sizes = new Map<string, number>();
  for (const c of categories) for (const p of c.paths) sizes.set(p.path, p.size);
  return paths.map((p) => sizes.get(p) ?? 0);
}

// The request's records of what the scan saw: each path's from the scan, null for a path it does
// not list (the back-end then compares nothing for it).
export function junkSeen(categories: JunkCategory[], paths: string[]): unknown[] {
  const seen = new Map<string, unknown>();
  for (const c of categories) for (const p of c.paths) seen.set(p.path, p.seen ?? null);
  return paths.map((p) => seen.get(p) ?? null);
}

export function anyRisky(categories: JunkCategory[], selection: ReadonlySet<string>): boolean {
  return categories.some((c) => c.safety === 'risky' && c.paths.some((p) => selection.has(p.path)));
}

// ---- duplicates ------------------------------------------------------------------------------------

// A scanned file as the back-end sent it; its record goes back whole.
export interface DupFile {
  path: string;
  name: string;
  size: number;
  [field: string]: unknown;
}

export interface DuplicateGroup {
  hash: string;
  size: number;
  files: DupFile[];
}

export function wasted(groups: DuplicateGroup[]): number {
  return groups.reduce((n, g) => n + (g.size || 0) * Math.max(0, g.files.length - 1), 0);
}

// The group as the back-end wants it: the kept file first, the others in their scanned order.
export function withKeptFirst(group: DuplicateGroup, kept: string | undefined): DuplicateGroup {
  const keep = group.files.find((f) => f.path === kept) ?? group.files[0];
  if (!keep) return group;
  return { ...group, files: [keep, ...group.files.filter((f) => f !== keep)] };
}

export const GROUPS_PER_PAGE = 50;

// The page's first and last group numbers (from 1) and the number of pages.
export function pageRange(page: number, total: number): { first: number; last: number; pages: number; page: number } {
  const pages = Math.max(1, Math.ceil(total / GROUPS_PER_PAGE));
  const p = Math.min(Math.max(0, page), pages - 1);
  return { first: total === 0 ? 0 : p * GROUPS_PER_PAGE + 1, last: Math.min(total, (p + 1) * GROUPS_PER_PAGE), pages, page: p };
}

// A failure the user caused by cancelling is not shown.
export function isCancelText(text: string): boolean {
  return text.includes('USER_CANCELLED') || /cancel/i.test(text);
}

// The windowed lists' rows: WINDOW_ROW_HEIGHT is a row's CSS height (.ce-row in cleanengine.css),
// TALL_ROW_HEIGHT that of a row with the reason under its path (.ce-row-tall).
export const WINDOW_ROW_HEIGHT = 52;
export const TALL_ROW_HEIGHT = 2 * WINDOW_ROW_HEIGHT;

// The top of each row and, last, the height of them all.
export function rowOffsets<T>(items: readonly T[], tall?: (item: T) => boolean): number[] {
  const offsets = new Array<number>(items.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < items.length; i++) offsets[i + 1] = offsets[i] + (tall?.(items[i]) ? TALL_ROW_HEIGHT : WINDOW_ROW_HEIGHT);
  return offsets;
}

// The row at height `y`: the last one whose top is not below it.
export function rowAt(offsets: readonly number[], y: number): number {
  let low = 0;
  let high = offsets.length - 2;
  if (high < 0) return 0;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (offsets[mid] <= y) low = mid;
    else high = mid - 1;
  }
  return low;
}
