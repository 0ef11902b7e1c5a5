// The launcher view's pure pieces: the type guess shared by the smart input, Browse and the
// file drop; the entry icon; the interval, time, next-run and last-used texts; the hotkey text
// of a key press; the schedule block's reading and writing of a time text; filtering and the
// orders of the list; the view's state and its reducer.

import { k } from '../../i18n/keys';

export type EntryType = 'file' | 'program' | 'command' | 'url';

export interface LauncherEntry {
  id: string;
  path: string;
  name: string;
  entry_type: string;
  use_count: number;
  last_used?: number | null;
  pinned: boolean;
  is_valid: boolean;
  run_as_admin: boolean;
  schedule_secs?: number | null;
  schedule_time?: string | null;
  tag?: string | null;
  enabled: boolean;
  next_run?: number | null;
}

export const TYPE_ICONS: Record<EntryType, string> = { file: '📄', program: '🖥️', command: '⌨️', url: '🌐' };
export const ENTRY_TYPES: EntryType[] = ['file', 'program', 'command', 'url'];
export const TYPE_LABELS: Record<EntryType, string> = {
  file: k('quickLauncher.typeFile'),
  program: k('quickLauncher.typeProgram'),
  command: k('quickLauncher.typeCommand'),
  url: k('quickLauncher.typeUrl'),
};

// Both separators name a path's last component here; the path itself is never rewritten.
const SEPARATORS = /[/\\]/;

function lastComponent(text: string): string {
  const parts = text.split(SEPARATORS);
  return parts[parts.length - 1];
}

const PROGRAM_EXTENSION = /\.(exe|app|bat|sh|cmd|msi|dmg|appimage)$/i;
const FILE_EXTENSION = /\.[A-Za-z0-9]{1,6}$/;

export interface Guess {
  type: EntryType;
  name: string;
}

export function guessType(input: string): Guess {
  const text = input.trim();
  if (/^(https?:\/\/|www\.)/i.test(text)) {
    const host = text.replace(/^https?:\/\//i, '').replace(/^www\./i, '');
    return { type: 'url', name: host.split('/')[0] };
  }
  if (PROGRAM_EXTENSION.test(text)) {
    const last = lastComponent(text);
    const dot = last.lastIndexOf('.');
    return { type: 'program', name: dot > 0 ? last.slice(0, dot) : last };
  }
  const hasSeparator = SEPARATORS.test(text);
  if (hasSeparator && FILE_EXTENSION.test(text)) return { type: 'file', name: lastComponent(text) };
  if (hasSeparator) return { type: 'program', name: lastComponent(text) };
  return { type: 'command', name: text.split(' ')[0] };
}

const ICON_EXTENSIONS: [string, string[]][] = [
  ['🖼️', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'tif', 'tiff', 'heic']],
  ['🎬', ['mp4', 'mkv', 'avi', 'mov', 'wmv', 'flv', 'webm', 'm4v']],
  ['🎵', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'wma']],
  ['📕', ['pdf']],
  ['📝', ['doc', 'docx', 'rtf', 'odt']],
  ['📊', ['xls', 'xlsx', 'csv', 'ods']],
  ['📈', ['ppt', 'pptx', 'odp']],
  ['📄', ['txt', 'md', 'log']],
  ['📦', ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz']],
  ['💻', ['js', 'ts', 'tsx', 'jsx', 'py', 'rs', 'go', 'java', 'c', 'cpp', 'h', 'cs', 'rb', 'php', 'html', 'css', 'json', 'xml', 'yml', 'yaml', 'sh', 'bat', 'ps1', 'sql']],
];

export function entryIcon(entry: Pick<LauncherEntry, 'entry_type' | 'path'>): string {
  if (entry.entry_type === 'url') return '🌐';
  if (entry.entry_type === 'command') return '⌨️';
  const m = /\.([a-z0-9]{1,8})$/.exec(entry.path.toLowerCase());
  if (m) {
    for (const [icon, list] of ICON_EXTENSIONS) if (list.includes(m[1])) return icon;
  }
  return entry.entry_type === 'program' ? '🖥️' : '📄';
}

export function intervalText(secs: number): string {
  const s = Math.floor(secs);
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const rest = s % 60;
    return `${Math.floor(s / 60)}m${rest ? `${rest}s` : ''}`;
  }
  if (s < 86400) {
    const rest = Math.floor((s % 3600) / 60);
    return `${Math.floor(s / 3600)}h${rest ? `${rest}m` : ''}`;
  }
  const rest = Math.floor((s % 86400) / 3600);
  return `${Math.floor(s / 86400)}d${rest ? `${rest}h` : ''}`;
}

// The same in every language.
const WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

function weekday(day: string): string | null {
  const n = Number(day);
  return /^[1-7]$/.test(day) ? WEEKDAYS[n - 1] : null;
}

export function scheduleTimeText(text: string): string {
  if (text.startsWith('D-')) return text.slice(2);
  let m = /^W(\d+)-(.*)$/.exec(text);
  if (m) {
    const day = weekday(m[1]);
    return day ? `${day} ${m[2]}` : text;
  }
  m = /^M(\d+)-(.*)$/.exec(text);
  if (m) return `${m[1]}日 ${m[2]}`;
  if (text.length >= 2 && text[1] === '-') {
    const day = weekday(text[0]);
    return day ? `${day} ${text.slice(2)}` : text;
  }
  return text;
}

const two = (n: number) => String(n).padStart(2, '0');

// Local time: "HH:MM" on the current day, otherwise "M/D HH:MM".
export function nextRunText(nextRun: number | null | undefined, now: Date = new Date()): string {
  if (typeof nextRun !== 'number' || !(nextRun > 0)) return '';
  const at = new Date(nextRun * 1000);
  const time = `${two(at.getHours())}:${two(at.getMinutes())}`;
  const sameDay =
    at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  return sameDay ? time : `${at.getMonth() + 1}/${at.getDate()} ${time}`;
}

export type LastUsed = { key: string; count: number } | null;

export function lastUsed(lastUsedSecs: number | null | undefined, nowSecs: number): LastUsed {
  if (typeof lastUsedSecs !== 'number' || !(lastUsedSecs > 0)) return null;
  const d = nowSecs - lastUsedSecs;
  if (d < 60) return { key: k('quickLauncher.lastUsedJustNow'), count: 0 };
  if (d < 3600) return { key: k('quickLauncher.lastUsedMinutesAgo'), count: Math.floor(d / 60) };
  if (d < 86400) return { key: k('quickLauncher.lastUsedHoursAgo'), count: Math.floor(d / 3600) };
  return { key: k('quickLauncher.lastUsedDaysAgo'), count: Math.floor(d / 86400) };
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'CapsLock']);

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// The hotkey text of a key press, or null when the press makes none.
export function hotkeyText(e: KeyPress): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('CommandOrControl');
  if (e.shiftKey) parts.push('Shift');
  if (e.altKey) parts.push('Alt');
  if (parts.length === 0) return null;
  const key = e.key === ' ' ? 'Space' : e.key.length === 1 ? e.key.toUpperCase() : e.key;
  parts.push(key);
  return parts.join('+');
}

// How many character columns a text takes in a monospace field: the wide characters of East
// Asian scripts take two (the hotkey field is sized to its text and its placeholder by this).
export function textColumns(text: string): number {
  let n = 0;
  for (const c of text) n += /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/u.test(c) ? 2 : 1;
  return n;
}

// ---- the schedule block --------------------------------------------------------------------

export type ScheduleKind = 'daily' | 'weekly' | 'monthly';
export interface ScheduleParts {
  kind: ScheduleKind;
  day: string;
  time: string;
}

export const DEFAULT_SCHEDULE_TIME = 'D-09:00';
export const INTERVALS: [number, string][] = [
  [0, k('quickLauncher.scheduleNone')],
  [300, k('quickLauncher.schedule5min')],
  [1800, k('quickLauncher.schedule30min')],
  [3600, k('quickLauncher.schedule1h')],
  [21600, k('quickLauncher.schedule6h')],
  [86400, k('quickLauncher.schedule1d')],
];

export function readScheduleTime(text: string): ScheduleParts {
  if (text.startsWith('D-')) return { kind: 'daily', day: '', time: text.slice(2) };
  if (text.startsWith('W') || text.startsWith('M')) {
    const dash = text.indexOf('-');
    const kind = text.startsWith('W') ? 'weekly' : 'monthly';
    if (dash < 0) return { kind, day: text.slice(1), time: '' };
    return { kind, day: text.slice(1, dash), time: text.slice(dash + 1) };
  }
  if (text.length >= 2 && text[1] === '-') return { kind: 'weekly', day: text[0], time: text.slice(2) };
  return { kind: 'daily', day: '', time: text };
}

export function writeScheduleTime(parts: ScheduleParts): string {
  if (parts.kind === 'daily') return `D-${parts.time}`;
  const day = parts.day === '' ? '1' : parts.day;
  return `${parts.kind === 'weekly' ? 'W' : 'M'}${day}-${parts.time}`;
}

// ---- the list ------------------------------------------------------------------------------------

// Matching uses the text as typed (untrimmed); an empty text keeps all.
export function filterEntries(entries: LauncherEntry[], search: string, usageSort: boolean): LauncherEntry[] {
  const needle = search.toLowerCase();
  const out = needle === '' ? entries.slice() : entries.filter(
    (e) => e.name.toLowerCase().includes(needle) || e.path.toLowerCase().includes(needle),
  );
  if (usageSort) out.sort((a, b) => (b.use_count ?? 0) - (a.use_count ?? 0));
  return out;
}

// Pinned before unpinned, then by use count, stable otherwise.
export function sortPinned(entries: LauncherEntry[]): LauncherEntry[] {
  return entries.slice().sort((a, b) => Number(b.pinned) - Number(a.pinned) || (b.use_count ?? 0) - (a.use_count ?? 0));
}

// A taken out and put at B's former index; null when nothing moves.
export function moveEntry(entries: LauncherEntry[], fromId: string, toId: string): LauncherEntry[] | null {
  if (fromId === toId) return null;
  const from = entries.findIndex((e) => e.id === fromId);
  const to = entries.findIndex((e) => e.id === toId);
  if (from < 0 || to < 0) return null;
  const out = entries.slice();
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

// The first of name, "name (2)", "name (3)", ... not among the known (trimmed, lower-cased) names.
export function uniqueName(name: string, known: Set<string>): string {
  if (!known.has(name.trim().toLowerCase())) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`;
    if (!known.has(candidate.trim().toLowerCase())) return candidate;
  }
}

export const nameKey = (name: string) => name.trim().toLowerCase();

// A failed single launch: the one back-end prefix the view translates.
export function launchErrorText(error: string, t: (key: string) => string): string {
  if (error.startsWith('PATH_NOT_FOUND:')) return `${t('quickLauncher.invalidPath')}: ${error.slice('PATH_NOT_FOUND:'.length).trim()}`;
  return `${t('quickLauncher.launchFailed')}: ${error}`;
}

export interface Group {
  key: string;
  entries: LauncherEntry[];
}

export const UNTAGGED = '';

// The page's entries grouped by type or tag, by key in locale order, untagged last.
export function groupEntries(entries: LauncherEntry[], mode: 'type' | 'tag'): Group[] {
  const map = new Map<string, LauncherEntry[]>();
  for (const e of entries) {
    const key = mode === 'type' ? e.entry_type : (e.tag ?? '');
    const list = map.get(key);
    if (list) list.push(e);
    else map.set(key, [e]);
  }
  const groups = [...map.entries()].map(([key, list]) => ({ key, entries: list }));
  const collator = new Intl.Collator();
  groups.sort((a, b) => {
    if (mode === 'tag' && (a.key === UNTAGGED) !== (b.key === UNTAGGED)) return a.key === UNTAGGED ? 1 : -1;
    return collator.compare(a.key, b.key);
  });
  return groups;
}

// ---- the entry editor's form ---------------------------------------------------------------

export interface EntryForm {
  name: string;
  path: string;
  entry_type: string;
  run_as_admin: boolean;
  schedule_secs: number;
  schedule_time: string;
  tag: string;
}

export const EMPTY_FORM: EntryForm = {
  name: '',
  path: '',
  entry_type: 'file',
  run_as_admin: false,
  schedule_secs: 0,
  schedule_time: '',
  tag: '',
};

export interface EditorState {
  open: boolean;
  maximized: boolean;
  editingId: string | null;
  form: EntryForm;
  error: string;
  saving: boolean;
}

export const CLOSED_EDITOR: EditorState = {
  open: false,
  maximized: false,
  editingId: null,
  form: EMPTY_FORM,
  error: '',
  saving: false,
};

// The form after a guessed path: its type, and its name only when the form has none.
export function withGuess(form: EntryForm, path: string): EntryForm {
  const guess = guessType(path);
  return { ...form, path, entry_type: guess.type, name: form.name.trim() === '' ? guess.name : form.name };
}

export function formFromEntry(entry: LauncherEntry): EntryForm {
  return {
    name: entry.name,
    path: entry.path,
    entry_type: entry.entry_type,
    run_as_admin: entry.run_as_admin,
    schedule_secs: entry.schedule_secs ?? 0,
    schedule_time: entry.schedule_time ?? '',
    tag: entry.tag ?? '',
  };
}

// What the editor's Save checks before it sends: the key of the first fault, or null.
export function formFault(form: EntryForm, entries: LauncherEntry[], editingId: string | null): string | null {
  const name = form.name.trim();
  if (name === '') return k('quickLauncher.entryNameRequired');
  if (form.path.trim() === '') return k('quickLauncher.entryPathRequired');
  if (entries.some((e) => e.id !== editingId && nameKey(e.name) === name.toLowerCase())) return k('quickLauncher.nameAlreadyExists');
  return null;
}

// The fields Save sends: name, path and tag trimmed.
export function formRequest(form: EntryForm) {
  return {
    name: form.name.trim(),
    path: form.path.trim(),
    entry_type: form.entry_type,
    run_as_admin: form.run_as_admin,
    schedule_secs: form.schedule_secs,
    schedule_time: form.schedule_time,
    tag: form.tag.trim(),
  };
}

// ---- the view's state ------------------------------------------------------------------------

export type GroupMode = 'none' | 'type' | 'tag';

export interface LauncherState {
  entries: LauncherEntry[];
  banner: string;
  launchingId: string | null;
  search: string;
  smart: string;
  selected: ReadonlySet<string>;
  batchLaunching: boolean;
  batchDeleting: boolean;
  groupMode: GroupMode;
  collapsed: ReadonlySet<string>;
  usageSort: boolean;
  page: number;
  pageSize: number;
  overlay: boolean;
  editor: EditorState;
}

export const INITIAL_STATE: LauncherState = {
  entries: [],
  banner: '',
  launchingId: null,
  search: '',
  smart: '',
  selected: new Set(),
  batchLaunching: false,
  batchDeleting: false,
  groupMode: 'none',
  collapsed: new Set(),
  usageSort: false,
  page: 1,
  pageSize: 10,
  overlay: false,
  editor: CLOSED_EDITOR,
};

export type LauncherAction =
  | { type: 'loaded'; entries: unknown }
  | { type: 'loadFailed'; error: string }
  | { type: 'bannerSet'; text: string }
  | { type: 'launchStarted'; id: string }
  | { type: 'launched'; id: string }
  | { type: 'launchEnded'; error?: string }
  | { type: 'pinned'; id: string; pinned: boolean }
  | { type: 'toggled'; id: string; enabled: boolean }
  | { type: 'removed'; id: string }
  | { type: 'reordered'; entries: LauncherEntry[] }
  | { type: 'searchChanged'; text: string }
  | { type: 'smartChanged'; text: string }
  | { type: 'smartEntered'; text: string }
  | { type: 'selectionToggled'; id: string }
  | { type: 'selectionSet'; ids: string[] }
  | { type: 'batchLaunch'; running: boolean }
  | { type: 'batchDeleteStarted' }
  | { type: 'batchDeleteEnded'; removed: string[] | null }
  | { type: 'groupModeSet'; mode: GroupMode }
  | { type: 'groupToggled'; key: string }
  | { type: 'usageSortToggled' }
  | { type: 'pageSet'; page: number }
  | { type: 'pageSizeSet'; size: number }
  | { type: 'overlaySet'; shown: boolean }
  | { type: 'editorOpened'; form: EntryForm; editingId: string | null }
  | { type: 'editorChanged'; form: EntryForm }
  | { type: 'editorMaximizeToggled' }
  | { type: 'editorClosed' }
  | { type: 'editorFault'; error: string }
  | { type: 'editorSaving' }
  | { type: 'editorSaved' };

function toggled<T>(set: ReadonlySet<T>, item: T): Set<T> {
  const out = new Set(set);
  if (out.has(item)) out.delete(item);
  else out.add(item);
  return out;
}

function patchEntry(entries: LauncherEntry[], id: string, patch: (e: LauncherEntry) => Partial<LauncherEntry>): LauncherEntry[] {
  return entries.map((e) => (e.id === id ? { ...e, ...patch(e) } : e));
}

export function launcherReducer(state: LauncherState, action: LauncherAction): LauncherState {
  switch (action.type) {
    case 'loaded':
      return { ...state, entries: Array.isArray(action.entries) ? (action.entries as LauncherEntry[]) : [] };
    case 'loadFailed':
      return { ...state, banner: action.error };
    case 'bannerSet':
      return { ...state, banner: action.text };
    case 'launchStarted':
      return { ...state, launchingId: action.id, banner: '' };
    case 'launched':
      return { ...state, launchingId: null, entries: patchEntry(state.entries, action.id, (e) => ({ use_count: (e.use_count ?? 0) + 1 })) };
    case 'launchEnded':
      return { ...state, launchingId: null, ...(action.error === undefined ? {} : { banner: action.error }) };
    case 'pinned':
      return { ...state, entries: sortPinned(patchEntry(state.entries, action.id, () => ({ pinned: action.pinned }))) };
    case 'toggled':
      return { ...state, entries: patchEntry(state.entries, action.id, () => ({ enabled: action.enabled })) };
    case 'removed':
      return { ...state, entries: state.entries.filter((e) => e.id !== action.id) };
    case 'reordered':
      return { ...state, entries: action.entries };
    case 'searchChanged':
      return { ...state, search: action.text, page: 1, collapsed: action.text.trim() !== '' ? new Set() : state.collapsed };
    case 'smartChanged':
      return { ...state, smart: action.text };
    case 'smartEntered': {
      // The guess goes into the editor's form, opening it for a new entry when it is shut.
      const text = action.text.trim();
      if (text === '') return { ...state, smart: '' };
      const editor = state.editor;
      return {
        ...state,
        smart: '',
        editor: { ...editor, form: withGuess(editor.form, text), ...(editor.open ? {} : { open: true, editingId: null, error: '' }) },
      };
    }
    case 'selectionToggled':
      return { ...state, selected: toggled(state.selected, action.id) };
    case 'selectionSet':
      return { ...state, selected: new Set(action.ids) };
    case 'batchLaunch':
      return { ...state, batchLaunching: action.running };
    case 'batchDeleteStarted':
      return { ...state, batchDeleting: true };
    case 'batchDeleteEnded': {
      if (action.removed === null) return { ...state, batchDeleting: false };
      const gone = new Set(action.removed);
      return { ...state, batchDeleting: false, entries: state.entries.filter((e) => !gone.has(e.id)), selected: new Set() };
    }
    case 'groupModeSet':
      return { ...state, groupMode: action.mode };
    case 'groupToggled':
      return { ...state, collapsed: toggled(state.collapsed, action.key) };
    case 'usageSortToggled':
      return { ...state, usageSort: !state.usageSort, page: 1 };
    case 'pageSet':
      return { ...state, page: action.page };
    case 'pageSizeSet':
      return { ...state, pageSize: action.size, page: 1 };
    case 'overlaySet':
      return { ...state, overlay: action.shown };
    case 'editorOpened':
      return { ...state, editor: { ...state.editor, open: true, editingId: action.editingId, form: action.form, error: '' } };
    case 'editorChanged':
      return { ...state, editor: { ...state.editor, form: action.form } };
    case 'editorMaximizeToggled':
      return { ...state, editor: { ...state.editor, maximized: !state.editor.maximized } };
    case 'editorClosed':
      return { ...state, editor: { ...state.editor, open: false } };
    case 'editorFault':
      return { ...state, editor: { ...state.editor, saving: false, error: action.error } };
    case 'editorSaving':
      return { ...state, editor: { ...state.editor, saving: true, error: '' } };
    case 'editorSaved':
      return { ...state, editor: CLOSED_EDITOR };
  }
}

// What the list shows of the state: the filtered entries, the page's slice, and whether rows
// can be dragged into a new order.
export function listView(state: LauncherState) {
  const filtered = filterEntries(state.entries, state.search, state.usageSort);
  const pages = Math.max(1, Math.ceil(filtered.length / Math.max(1, state.pageSize)));
  const page = Math.min(state.page, pages);
  return {
    filtered,
    page,
    slice: filtered.slice((page - 1) * state.pageSize, page * state.pageSize),
    canReorder: state.groupMode === 'none' && !state.usageSort && state.search.trim() === '',
    allSelected: filtered.length > 0 && filtered.every((e) => state.selected.has(e.id)),
  };
}
