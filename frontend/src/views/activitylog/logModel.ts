// The activity log view's pure parts: labels, the query request, date bounds and the typed
// settings values.

import { k } from '../../i18n/keys';

export const MODULES: [string, string][] = [
  ['file_organizer', k('activityLog.modFileOrganizer')],
  ['disk_guard', k('activityLog.modDiskGuard')],
  ['encryptor', k('activityLog.modEncryptor')],
  ['rule_engine', k('activityLog.modRuleEngine')],
  ['clean_engine', k('activityLog.modCleanEngine')],
  ['smart_delete', k('activityLog.modSmartDelete')],
  ['quick_launcher', k('activityLog.modQuickLauncher')],
  ['virtual_dir', k('activityLog.modVirtualDir')],
  ['config', k('activityLog.modConfig')],
];

export const ACTIONS: Record<string, string> = {
  execute: k('activityLog.actionOrganizeExecute'),
  migrate_cold_files: k('activityLog.actionMigrateCold'),
  delete_duplicates: k('activityLog.actionDeleteDuplicates'),
  scan_top_files: k('activityLog.actionScanTopFiles'),
  find_copies_scan: k('activityLog.actionFindCopiesScan'),
  find_copies_delete: k('activityLog.actionFindCopiesDelete'),
  encrypt: k('activityLog.actionEncryptFile'),
  decrypt: k('activityLog.actionDecryptFile'),
  encrypt_batch: k('activityLog.actionEncryptBatch'),
  decrypt_batch: k('activityLog.actionDecryptBatch'),
  secure_erase: k('activityLog.actionSecureErase'),
  encrypt_folder: k('activityLog.actionEncryptFolder'),
  create_rule: k('activityLog.actionCreateRule'),
  update_rule: k('activityLog.actionUpdateRule'),
  delete_rule: k('activityLog.actionDeleteRule'),
  toggle_rule: k('activityLog.actionToggleRule'),
  run_rule: k('activityLog.actionRunRule'),
  scheduled_run: k('activityLog.actionScheduledRun'),
  delete_empty_files: k('activityLog.actionDeleteEmptyFiles'),
  delete: k('activityLog.actionSmartDelete'),
  restore_delta: k('activityLog.actionRestoreDelta'),
  delete_delta: k('activityLog.actionDeleteDelta'),
  launch: k('activityLog.actionLaunch'),
  update: k('activityLog.actionLauncherUpdate'),
  remove: k('activityLog.actionLauncherRemove'),
  create_dir: k('activityLog.actionCreateDir'),
  delete_dir: k('activityLog.actionDeleteDir'),
  rename_real_file: k('activityLog.actionRenameRealFile'),
  delete_file_permanently: k('activityLog.actionDeleteFilePermanently'),
  delete_to_trash: k('activityLog.actionDeleteToTrash'),
  delete_permanently: k('activityLog.actionDeletePermanently'),
  import: k('activityLog.actionConfigImport'),
};

export const MODULE_LABELS: Record<string, string> = Object.fromEntries(MODULES);

export const PAGE_SIZES = [10, 20, 50, 100, 200];
export const DEFAULT_PAGE_SIZE = 10;

export type Status = 'all' | 'success' | 'failed';

export interface Filters {
  module: string;
  status: Status;
  dateFrom: string; // YYYY-MM-DD or empty
  dateTo: string;
  search: string;
}

export const EMPTY_FILTERS: Filters = { module: '', status: 'all', dateFrom: '', dateTo: '', search: '' };

export function anyFilter(f: Filters): boolean {
  return f.module !== '' || f.status !== 'all' || f.dateFrom !== '' || f.dateTo !== '' || f.search !== '';
}

// Unix seconds of a local time on a calendar day "YYYY-MM-DD", built from its parts; null for
// an empty or malformed text.
export function localDaySeconds(day: string, hours: number, minutes: number, seconds: number): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), hours, minutes, seconds);
  const ms = date.getTime();
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

export interface LogQueryRequest {
  module: string | null;
  success: boolean | null;
  search: string | null;
  ts_from: number | null;
  ts_to: number | null;
  limit: number;
  offset: number;
}

// Both bounds in local time and inclusive: from 00:00:00 of the from-day to 23:59:59 of the to-day.
export function buildRequest(f: Filters, page: number, size: number): LogQueryRequest {
  const search = f.search.trim();
  return {
    module: f.module === '' ? null : f.module,
    success: f.status === 'all' ? null : f.status === 'success',
    search: search === '' ? null : search,
    ts_from: f.dateFrom ? localDaySeconds(f.dateFrom, 0, 0, 0) : null,
    ts_to: f.dateTo ? localDaySeconds(f.dateTo, 23, 59, 59) : null,
    limit: size,
    offset: page * size,
  };
}

export interface LogConfig {
  enabled: boolean;
  retain_days: number;
  max_size_mb: number;
  disk_usage_threshold_pct: number;
}

export const DEFAULT_CONFIG: LogConfig = { enabled: true, retain_days: 30, max_size_mb: 50, disk_usage_threshold_pct: 90 };

// Days and megabytes: a whole number, 0 for what is not a number or below 0. Values above the
// back-end's limits go through: its refusal names them.
export function readCount(text: string): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// The disk threshold: 90 for what is not a number, otherwise held within 50 to 99.
export function readThreshold(text: string): number {
  const n = parseInt(text, 10);
  if (!Number.isFinite(n)) return 90;
  return Math.min(99, Math.max(50, n));
}

// ---- the view's state ----------------------------------------------------------------------------

export interface LogEntry {
  id: number;
  timestamp: number;
  module: string;
  action: string;
  detail: string | null;
  success: boolean;
  error_msg: string | null;
}

export interface LogStats {
  total: number;
  success: number;
  failed: number;
  oldest_timestamp: number | null;
  newest_timestamp: number | null;
  estimated_size_kb: number;
}

export interface LogPage {
  entries: LogEntry[];
  total: number;
}

// The query's answer and the statistics are held by their commands; the state is what the
// controls set, and the errors of clearing and saving.
export interface LogState {
  page: number; // from 0
  size: number;
  error: string;
  filters: Filters;
  config: LogConfig;
  saving: boolean;
  saved: boolean;
  showSettings: boolean;
}

export const INITIAL_STATE: LogState = {
  page: 0,
  size: DEFAULT_PAGE_SIZE,
  error: '',
  filters: EMPTY_FILTERS,
  config: DEFAULT_CONFIG,
  saving: false,
  saved: false,
  showSettings: false,
};

export type LogAction =
  | { type: 'queryStart'; page: number }
  | { type: 'error'; text: string }
  | { type: 'size'; size: number }
  | { type: 'filter'; patch: Partial<Filters> }
  | { type: 'resetFilters' }
  | { type: 'config'; config: LogConfig }
  | { type: 'saving'; on: boolean }
  | { type: 'saved'; on: boolean }
  | { type: 'settings'; open: boolean };

export function logReducer(s: LogState, a: LogAction): LogState {
  switch (a.type) {
    case 'queryStart':
      // The pager moves at once, so that a second click before the answer goes one page further.
      return { ...s, page: a.page, error: '' };
    case 'error':
      return { ...s, error: a.text };
    case 'size':
      return { ...s, size: a.size };
    case 'filter':
      return { ...s, filters: { ...s.filters, ...a.patch } };
    case 'resetFilters':
      return { ...s, filters: EMPTY_FILTERS };
    case 'config':
      return { ...s, config: a.config };
    case 'saving':
      return { ...s, saving: a.on };
    case 'saved':
      return { ...s, saved: a.on };
    case 'settings':
      return { ...s, showSettings: a.open };
  }
}
