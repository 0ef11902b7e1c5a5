// The rule view's and the rule editor's pure pieces: the one error decoder both use, the
// interval and countdown texts, the execution log's intake, the filter, and the editor's form
// with its converters (MB to bytes, local date and time to Unix seconds).

import { k } from '../../i18n/keys';

export interface Rule {
  id: string;
  name: string;
  watch_path: string;
  pattern: string;
  pattern_type: string;
  action_type: string;
  target_path: string;
  enabled: boolean;
  created_at?: number;
  schedule_secs?: number | null;
  schedule_time?: string | null;
  tag?: string | null;
  recursive?: boolean | null;
  preserve_structure?: boolean | null;
  exclude_dirs?: string | null;
  conditions?: string | null;
  condition_logic?: string | null;
  skip_duplicates?: boolean | null;
  preserve_timestamps?: boolean | null;
}

// "rule_waiting": a run's action waits for `path`, which the task `holder` holds; both null once
// the wait is over.
export interface RuleWaitingEvent {
  rule_id: string;
  path: string | null;
  holder: string | null;
}

export interface RuleExecutionEvent {
  rule_id: string;
  rule_name: string;
  file_name: string;
  action_type: string;
  target_path: string;
  success: boolean;
  error: string | null;
  timestamp: number;
}

type T = (key: string, options?: Record<string, unknown>) => string;

export const capitalised = (text: string) => (text === '' ? text : text[0].toUpperCase() + text.slice(1));

// "ruleEngine.actionCopy" for "copy"; a type the translations do not know shows raw.
export function actionLabel(actionType: string, t: T): string {
  const key = `ruleEngine.action${capitalised(actionType)}`;
  const text = t(key, { defaultValue: '' });
  return text === '' || text === key ? actionType : text;
}

const CODES: [string, string][] = [
  ['NO_MATCHING_FILES', k('ruleEngine.noMatchingFiles')],
  ['TARGET_PATH_REQUIRED', k('ruleEngine.targetPathRequired')],
  ['UNSUPPORTED_ACTION_TYPE', k('ruleEngine.unsupportedActionType')],
  ['UNSUPPORTED_PATTERN_TYPE', k('ruleEngine.unsupportedPatternType')],
  ['WATCH_DIR_NOT_READABLE', k('ruleEngine.watchDirNotReadable')],
  ['WATCH_START_FAILED', k('ruleEngine.watchDirNotReadable')],
  ['RULE_CYCLE_DETECTED', k('ruleEngine.ruleCycleDetected')],
  ['RULE_SELF_LOOP', k('ruleEngine.ruleSelfLoop')],
  ['SKIPPED_BUSY', k('ruleEngine.skippedBusy')],
  ['RULE_BUSY', k('ruleEngine.ruleBusy')],
  ['SKIPPED_IDENTICAL', k('ruleEngine.skippedIdentical')],
  ['PATH_NOT_FOUND', k('quickLauncher.invalidPath')],
  ['SOURCE_CONTAINS_TARGET', k('ruleEngine.sourceContainsTarget')],
  ['TARGET_CONTAINS_SOURCE', k('ruleEngine.targetContainsSource')],
];

const CONTAINED: [string, string][] = [
  ['PERMISSION_DENIED', k('ruleEngine.permissionDenied')],
  ['COPY_FAILED', k('ruleEngine.copyFailed')],
  ['MOVE_FAILED', k('ruleEngine.moveFailed')],
  ['DELETE_FAILED', k('ruleEngine.deleteFailed')],
];

// A move or delete rule's file that a link, or a mount, led the walk to outside the watched
// folder: passed over, not one of the rule's files.
export const OUTSIDE_WATCH_FOLDER = 'outside the watched folder, reached through the link ';
export const OUTSIDE_THROUGH_MOUNT = 'outside the watched folder, reached through the mount ';
const isOutside = (text: string) => text.startsWith(OUTSIDE_WATCH_FOLDER) || text.startsWith(OUTSIDE_THROUGH_MOUNT);

// Why a file was left alone as outside the watched folder, as the user reads it: in the log
// (`outsideWatchFolder`, `outsideThroughMount`) or in the preview (`leftAloneLink`, `leftAloneMount`).
export function outsideText(text: string, t: T, form: 'log' | 'preview' = 'log'): string | null {
  if (text.startsWith(OUTSIDE_WATCH_FOLDER)) {
    const link = text.slice(OUTSIDE_WATCH_FOLDER.length);
    return form === 'log' ? t('ruleEngine.outsideWatchFolder', { link }) : t('ruleEngine.leftAloneLink', { link });
  }
  if (text.startsWith(OUTSIDE_THROUGH_MOUNT)) {
    const path = text.slice(OUTSIDE_THROUGH_MOUNT.length);
    return form === 'log' ? t('ruleEngine.outsideThroughMount', { path }) : t('ruleEngine.leftAloneMount', { path });
  }
  return null;
}

// What a skipped file of the rule's action was: a copy found the file unchanged in the target, a
// move found it there already, a delete found it gone.
export function skippedLabel(actionType: string, t: T): string {
  if (actionType === 'delete') return t('ruleEngine.skippedDelete');
  if (actionType === 'move') return t('ruleEngine.skippedMove');
  return t('ruleEngine.skippedIdentical');
}

const count = (piece: string | undefined) => {
  const n = Number.parseInt(piece ?? '', 10);
  return Number.isFinite(n) ? n : 0;
};

// A back-end text as the user reads it. The summary's processed count carries the label of
// the rule's own action (a copy rule's files were copied, not moved).
export function decodeError(text: string, t: T, actionType = 'move'): string {
  if (text.startsWith('SUMMARY:')) {
    const [, processed, skipped, errors, fifth] = text.split(':');
    const parts: string[] = [];
    if (count(processed) > 0) parts.push(`${actionLabel(actionType, t)} ×${count(processed)}`);
    if (count(skipped) > 0) parts.push(`${skippedLabel(actionType, t)} ×${count(skipped)}`);
    if (count(errors) > 0) parts.push(`${t('ruleEngine.executionFailed')} ×${count(errors)}`);
    if (fifth === 'STOPPED') parts.push(t('ruleEngine.stopped'));
    return parts.length > 0 ? parts.join(' · ') : t('ruleEngine.noMatchingFiles');
  }
  const outside = outsideText(text, t);
  if (outside !== null) return outside;
  if (text.startsWith('SKIPPED_IDENTICAL')) return skippedLabel(actionType, t);
  for (const [code, key] of CODES) if (text.startsWith(code)) return t(key);
  for (const [code, key] of CONTAINED) if (text.includes(code)) return t(key);
  return text;
}

// The mark of a log row: information for a run that found nothing to do (no match, or a
// summary in which nothing was processed and nothing failed) and for a file it passed over, a stop for a run that was stopped
// (whatever it did before), else the outcome.
export type LogMark = 'info' | 'stopped' | 'success' | 'failure';

export function logMark(e: { success: boolean; error: string | null | undefined }): LogMark {
  if (e.error === 'NO_MATCHING_FILES') return 'info';
  if (e.success && typeof e.error === 'string' && isOutside(e.error)) return 'info';
  if (typeof e.error === 'string' && e.error.startsWith('SUMMARY:')) {
    const [, processed, , errors, fifth] = e.error.split(':');
    if (fifth === 'STOPPED') return 'stopped';
    if (e.success && count(processed) === 0 && count(errors) === 0) return 'info';
  }
  return e.success ? 'success' : 'failure';
}

export const LOG_MARKS: Record<LogMark, { sign: string; tone: string }> = {
  info: { sign: 'ℹ', tone: '' },
  stopped: { sign: '⏹', tone: 'text-warning' },
  success: { sign: '✓', tone: 'text-success' },
  failure: { sign: '✗', tone: 'text-error' },
};

export function intervalLabel(secs: number, t: T): string {
  const s = Math.floor(secs);
  if (s <= 0) return t('ruleEngine.scheduleNone');
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m${s % 60 ? `${s % 60}s` : ''}`;
  if (s < 86400) {
    const m = Math.floor((s % 3600) / 60);
    return `${Math.floor(s / 3600)}h${m ? `${m}m` : ''}`;
  }
  const h = Math.floor((s % 86400) / 3600);
  return `${Math.floor(s / 86400)}d${h ? `${h}h` : ''}`;
}

export function countdown(lastRun: number | undefined, secs: number, now: number, t: T): string | null {
  if (lastRun === undefined || !(secs > 0)) return null;
  const remaining = lastRun + secs - now;
  if (remaining <= 0) return t('ruleEngine.running');
  if (remaining < 60) return `${remaining}s`;
  if (remaining < 3600) return `${Math.floor(remaining / 60)}m`;
  return `${Math.floor(remaining / 3600)}h`;
}

export const LOG_KEPT = 50;
export const LOG_SHOWN = 10;
const SAME_EVENT_SECS = 2;

// The log with the event first, or the same log when it repeats a recent entry.
export function addEvent(log: RuleExecutionEvent[], event: RuleExecutionEvent): RuleExecutionEvent[] {
  const repeat = log.some(
    (e) =>
      e.rule_id === event.rule_id &&
      e.file_name === event.file_name &&
      e.action_type === event.action_type &&
      Math.abs(e.timestamp - event.timestamp) < SAME_EVENT_SECS,
  );
  if (repeat) return log;
  return [event, ...log].slice(0, LOG_KEPT);
}

export function lastRuns(log: RuleExecutionEvent[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const e of log) if (!(e.rule_id in out) || out[e.rule_id] < e.timestamp) out[e.rule_id] = e.timestamp;
  return out;
}

export function filterRules(rules: Rule[], action: string, search: string): Rule[] {
  const needle = search.trim().toLowerCase();
  return rules.filter((r) => {
    if (action !== '' && r.action_type !== action) return false;
    if (needle === '') return true;
    return [r.name, r.watch_path, r.pattern, r.target_path].some((v) => (v ?? '').toLowerCase().includes(needle));
  });
}

// ---- the editor's form ----

export interface FileCondition {
  kind: string;
  op: string;
  value: string;
  value2: string;
}

export interface RuleForm {
  name: string;
  watch_path: string;
  pattern: string;
  pattern_type: string;
  action_type: string;
  target_path: string;
  schedule_secs: number;
  schedule_time: string;
  tag: string;
  recursive: boolean;
  preserve_structure: boolean;
  exclude_dirs: string;
  conditions: FileCondition[];
  condition_logic: string;
  skip_duplicates: boolean;
  preserve_timestamps: boolean;
}

export const EMPTY_RULE: RuleForm = {
  name: '',
  watch_path: '',
  pattern: '',
  pattern_type: 'glob',
  action_type: 'move',
  target_path: '',
  schedule_secs: 0,
  schedule_time: '',
  tag: '',
  recursive: false,
  preserve_structure: false,
  exclude_dirs: '',
  conditions: [],
  condition_logic: 'and',
  skip_duplicates: false,
  preserve_timestamps: false,
};

export const INTERVAL_PRESETS: [number, string][] = [
  [0, k('ruleEngine.scheduleNone')],
  [300, k('ruleEngine.schedule5min')],
  [1800, k('ruleEngine.schedule30min')],
  [3600, k('ruleEngine.schedule1h')],
  [21600, k('ruleEngine.schedule6h')],
  [86400, k('ruleEngine.schedule1d')],
];

export function parseConditions(text: string | null | undefined): FileCondition[] {
  try {
    const list = JSON.parse(text ?? '') as unknown;
    if (!Array.isArray(list)) return [];
    return list
      .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null)
      .map((c) => ({ kind: String(c.kind ?? ''), op: String(c.op ?? ''), value: String(c.value ?? ''), value2: String(c.value2 ?? '') }));
  } catch {
    return [];
  }
}

export function formFromRule(rule: Rule): RuleForm {
  return {
    name: rule.name,
    watch_path: rule.watch_path ?? '',
    pattern: rule.pattern ?? '',
    pattern_type: rule.pattern_type || 'glob',
    action_type: rule.action_type || 'move',
    target_path: rule.target_path ?? '',
    schedule_secs: rule.schedule_secs ?? 0,
    schedule_time: rule.schedule_time ?? '',
    tag: rule.tag ?? '',
    recursive: rule.recursive ?? false,
    preserve_structure: rule.preserve_structure ?? false,
    exclude_dirs: rule.exclude_dirs ?? '',
    conditions: parseConditions(rule.conditions),
    condition_logic: rule.condition_logic || 'and',
    skip_duplicates: rule.skip_duplicates ?? false,
    preserve_timestamps: rule.preserve_timestamps ?? false,
  };
}

// The request: every one of the sixteen fields, none null, conditions as JSON text.
export function ruleRequest(form: RuleForm): Record<string, unknown> {
  return {
    name: form.name,
    watch_path: form.watch_path,
    pattern: form.pattern,
    pattern_type: form.pattern_type,
    action_type: form.action_type,
    target_path: form.target_path,
    schedule_secs: form.schedule_secs,
    schedule_time: form.schedule_time,
    tag: form.tag,
    recursive: form.recursive,
    preserve_structure: form.preserve_structure,
    exclude_dirs: form.exclude_dirs,
    conditions: JSON.stringify(form.conditions.map((c) => ({ kind: c.kind, op: c.op, value: c.value, value2: c.value2 }))),
    condition_logic: form.condition_logic,
    skip_duplicates: form.skip_duplicates,
    preserve_timestamps: form.preserve_timestamps,
  };
}

// The first failed check as a translation key, or null.
export function validateRule(form: RuleForm, rules: Rule[], editingId: string | null): string | null {
  if (form.name.trim() === '') return k('ruleEngine.ruleNameRequired');
  if (form.watch_path.trim() === '') return k('ruleEngine.watchPathRequired');
  if (form.pattern.trim() === '') return k('ruleEngine.patternRequired');
  if (form.action_type !== 'delete' && form.target_path.trim() === '') return k('ruleEngine.targetPathRequired');
  const name = form.name.trim().toLowerCase();
  if (rules.some((r) => r.id !== editingId && r.name.trim().toLowerCase() === name)) return k('ruleEngine.nameAlreadyExists');
  return null;
}

export const DEFAULT_OPS: Record<string, string> = {
  time_modified: 'last_7d',
  time_created: 'last_7d',
  time_accessed: 'last_7d',
  size: 'gt',
  filename: 'contains',
};

const MB = 1024 * 1024;

// "1.5" MB → "1572864"; "0.1" → "104858"; an empty or unreadable field stores "".
export function mbToBytes(text: string): string {
  if (text.trim() === '') return '';
  const value = Number(text);
  if (!Number.isFinite(value) || value < 0) return '';
  return String(Math.round(value * MB));
}

// A stored byte count as MB with at most two decimals, trailing zeros dropped.
export function bytesToMb(text: string): string {
  if (text === '') return '';
  const value = Number(text);
  if (!Number.isFinite(value)) return '';
  return (value / MB).toFixed(2).replace(/\.?0+$/, '');
}

// A datetime-local value as Unix seconds of that local minute (+59 s for the range's end);
// an emptied field stores "0".
export function localToSeconds(value: string, end: boolean): string {
  if (value === '') return '0';
  const ms = new Date(value).getTime();
  if (!Number.isFinite(ms)) return '0';
  return String(Math.floor(ms / 60000) * 60 + (end ? 59 : 0));
}

const two = (n: number) => String(n).padStart(2, '0');

export function secondsToLocal(text: string): string {
  const secs = Number(text);
  if (text === '' || !Number.isFinite(secs) || secs <= 0) return '';
  const d = new Date(secs * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function previewSize(bytes: number): string {
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}
