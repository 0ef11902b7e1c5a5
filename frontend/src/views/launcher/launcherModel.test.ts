import { describe, expect, test } from 'vitest';
import {
  entryIcon,
  filterEntries,
  groupEntries,
  guessType,
  hotkeyText,
  textColumns,
  intervalText,
  lastUsed,
  launchErrorText,
  moveEntry,
  nextRunText,
  readScheduleTime,
  scheduleTimeText,
  sortPinned,
  uniqueName,
  writeScheduleTime,
  CLOSED_EDITOR,
  EMPTY_FORM,
  formFault,
  formRequest,
  INITIAL_STATE,
  launcherReducer,
  listView,
  type LauncherAction,
  type LauncherEntry,
  type LauncherState,
} from './launcherModel';

describe('type guess', () => {
  test.each([
    ['https://www.example.com/docs', 'url', 'example.com'],
    ['  HTTP://WWW.Example.com  ', 'url', 'Example.com'],
    ['www.kestrav.org/a/b', 'url', 'kestrav.org'],
    ['https://wwwx.org', 'url', 'wwwx.org'],
    ['/opt/tools/Build.AppImage', 'program', 'Build'],
    ['C:\\Tools\\setup.exe', 'program', 'setup'],
    ['deploy.sh', 'program', 'deploy'],
    ['/home/u/notes.txt', 'file', 'notes.txt'],
    ['/home/u/a\\b.tar.gz', 'file', 'b.tar.gz'],
    ['/home/u/archive.toolongext', 'program', 'archive.toolongext'],
    ['/home/u/projects', 'program', 'projects'],
    ['/home/u/projects/', 'program', ''],
    ['notes.txt', 'command', 'notes.txt'],
    ['echo ok > marker', 'command', 'echo'],
    ['htop', 'command', 'htop'],
  ])('%j → %s %j', (text, type, name) => {
    expect(guessType(text)).toEqual({ type, name });
  });
});

describe('texts of a row', () => {
  test.each([
    [0, '0s'], [59, '59s'], [60, '1m'], [90, '1m30s'], [300, '5m'], [3660, '1h1m'], [21600, '6h'],
    [86400, '1d'], [90000, '1d1h'],
  ])('interval %d → %s', (secs, text) => expect(intervalText(secs)).toBe(text));

  test.each([
    ['D-09:00', '09:00'], ['W3-08:30', 'Wed 08:30'], ['W7-23:59', 'Sun 23:59'], ['M15-09:00', '15日 09:00'],
    ['3-08:30', 'Wed 08:30'], ['W9-08:30', 'W9-08:30'], ['08:30', '08:30'], ['weird', 'weird'],
  ])('time text %s → %s', (text, shown) => expect(scheduleTimeText(text)).toBe(shown));

  test('next run: the time today, month/day and time on another day, nothing when unset', () => {
    const now = new Date(2026, 2, 7, 8, 0, 0);
    expect(nextRunText(new Date(2026, 2, 7, 9, 5).getTime() / 1000, now)).toBe('09:05');
    expect(nextRunText(new Date(2026, 2, 8, 0, 0).getTime() / 1000, now)).toBe('3/8 00:00');
    expect(nextRunText(null, now)).toBe('');
    expect(nextRunText(0, now)).toBe('');
  });

  test.each([
    [null, 1000, null],
    [0, 1000, null],
    [1000, 1059, ['quickLauncher.lastUsedJustNow', 0]],
    [1000, 1060, ['quickLauncher.lastUsedMinutesAgo', 1]],
    [1000, 1000 + 3599, ['quickLauncher.lastUsedMinutesAgo', 59]],
    [1000, 1000 + 7200, ['quickLauncher.lastUsedHoursAgo', 2]],
    [1000, 1000 + 86400 * 3, ['quickLauncher.lastUsedDaysAgo', 3]],
  ])('last used %j at %d', (used, now, expected) => {
    const answer = lastUsed(used as number | null, now);
    expect(answer && [answer.key, answer.count]).toEqual(expected);
  });

  test.each([
    ['a.png', 'file', '🖼️'], ['/x/Movie.MKV', 'file', '🎬'], ['/x/report.pdf', 'file', '📕'], ['/x/run.sh', 'program', '💻'],
    ['/x/tool', 'program', '🖥️'], ['/x/thing', 'file', '📄'], ['https://x.org/a.png', 'url', '🌐'], ['ls a.zip', 'command', '⌨️'],
  ])('icon of %s (%s)', (path, entry_type, icon) => expect(entryIcon({ path, entry_type })).toBe(icon));

  test('PATH_NOT_FOUND is the one launch error put in words; others keep their text', () => {
    const t = (key: string) => ({ 'quickLauncher.invalidPath': 'Path not found', 'quickLauncher.launchFailed': 'Launch failed' })[key] ?? key;
    expect(launchErrorText('PATH_NOT_FOUND:  /f/gone ', t)).toBe('Path not found: /f/gone');
    expect(launchErrorText('INVALID_URL: x', t)).toBe('Launch failed: INVALID_URL: x');
  });
});

describe('hotkey text of a key press', () => {
  const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) =>
    hotkeyText({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  test.each([
    [press(' ', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+Space'],
    [press('K', { ctrlKey: true, shiftKey: true }), 'CommandOrControl+Shift+K'],
    [press('k', { metaKey: true }), 'CommandOrControl+K'],
    [press('0', { ctrlKey: true }), 'CommandOrControl+0'],
    [press('F5', { altKey: true, shiftKey: true }), 'Shift+Alt+F5'],
    [press('ArrowUp', { ctrlKey: true, altKey: true }), 'CommandOrControl+Alt+ArrowUp'],
    [press('k'), null],
    [press('F5'), null],
    [press('Control', { ctrlKey: true }), null],
    [press('Shift', { ctrlKey: true, shiftKey: true }), null],
  ])('%j', (text, expected) => expect(text).toBe(expected));
});

describe('schedule block', () => {
  test.each([
    ['D-09:00', { kind: 'daily', day: '', time: '09:00' }, 'D-09:00'],
    ['W3-08:30', { kind: 'weekly', day: '3', time: '08:30' }, 'W3-08:30'],
    ['M28-23:00', { kind: 'monthly', day: '28', time: '23:00' }, 'M28-23:00'],
    ['5-07:15', { kind: 'weekly', day: '5', time: '07:15' }, 'W5-07:15'],
    ['07:15', { kind: 'daily', day: '', time: '07:15' }, 'D-07:15'],
  ])('%s reads as %j and writes back as %s', (text, parts, written) => {
    expect(readScheduleTime(text)).toEqual(parts);
    expect(writeScheduleTime(readScheduleTime(text))).toBe(written);
  });
  test('a kind switched without a day takes day 1', () => {
    expect(writeScheduleTime({ ...readScheduleTime('D-09:00'), kind: 'weekly' })).toBe('W1-09:00');
    expect(writeScheduleTime({ ...readScheduleTime('D-09:00'), kind: 'monthly' })).toBe('M1-09:00');
  });
});

const entry = (id: string, over: Partial<LauncherEntry> = {}): LauncherEntry => ({
  id, name: id, path: `/p/${id}`, entry_type: 'file', use_count: 0, pinned: false, is_valid: true,
  run_as_admin: false, enabled: true, ...over,
});

describe('the list', () => {
  const list = [entry('a', { name: 'Alpha', use_count: 1 }), entry('b', { name: 'Beta', path: '/x/ ALPHA', use_count: 5 }), entry('c', { use_count: 5 })];

  test('search matches name or path without trimming; the usage sort is stable', () => {
    expect(filterEntries(list, 'alpha', false).map((e) => e.id)).toEqual(['a', 'b']);
    expect(filterEntries(list, ' alpha', false).map((e) => e.id)).toEqual(['b']);
    expect(filterEntries(list, '', true).map((e) => e.id)).toEqual(['b', 'c', 'a']);
  });

  test('a moved entry takes the target index, down or up; nothing for itself or a stranger', () => {
    const ids = (l: LauncherEntry[] | null) => l && l.map((e) => e.id);
    const four = [entry('a'), entry('b'), entry('c'), entry('d')];
    expect(ids(moveEntry(four, 'a', 'c'))).toEqual(['b', 'c', 'a', 'd']);
    expect(ids(moveEntry(four, 'd', 'b'))).toEqual(['a', 'd', 'b', 'c']);
    expect(moveEntry(four, 'a', 'a')).toBeNull();
    expect(moveEntry(four, 'x', 'a')).toBeNull();
  });

  test('pinned first, then by use count', () => {
    const sorted = sortPinned([entry('a', { use_count: 9 }), entry('b', { pinned: true }), entry('c', { use_count: 3, pinned: true })]);
    expect(sorted.map((e) => e.id)).toEqual(['c', 'b', 'a']);
  });

  test('unique names count on against the list and earlier picks', () => {
    const known = new Set(['a.txt', 'a.txt (2)']);
    expect(uniqueName('A.txt', known)).toBe('A.txt (3)');
    expect(uniqueName('b.txt', known)).toBe('b.txt');
  });

  test('tag groups in locale order with the untagged group last', () => {
    const groups = groupEntries([entry('a'), entry('b', { tag: 'work' }), entry('c', { tag: 'Apps' }), entry('d', { tag: 'work' })], 'tag');
    expect(groups.map((g) => [g.key, g.entries.map((e) => e.id)])).toEqual([['Apps', ['c']], ['work', ['b', 'd']], ['', ['a']]]);
  });
});

describe('the view state', () => {
  const run = (actions: LauncherAction[], from: LauncherState = INITIAL_STATE) => actions.reduce(launcherReducer, from);
  const three = run([{ type: 'loaded', entries: [entry('a'), entry('b'), entry('c')] }]);
  const ids = (s: LauncherState) => s.entries.map((e) => e.id);

  test('a listing: a non-list answer is an empty list, a failure the banner over the last list', () => {
    expect(ids(three)).toEqual(['a', 'b', 'c']);
    expect(run([{ type: 'loaded', entries: null }], three).entries).toEqual([]);
    const failed = run([{ type: 'loadFailed', error: 'boom' }], three);
    expect([failed.banner, ids(failed)]).toEqual(['boom', ['a', 'b', 'c']]);
  });

  test('a launch clears the banner, counts the use on success and sets the banner on failure', () => {
    const started = run([{ type: 'bannerSet', text: 'old' }, { type: 'launchStarted', id: 'b' }], three);
    expect([started.launchingId, started.banner]).toEqual(['b', '']);
    const ok = run([{ type: 'launched', id: 'b' }], started);
    expect([ok.launchingId, ok.entries[1].use_count, ok.entries[0].use_count]).toEqual([null, 1, 0]);
    const failed = run([{ type: 'launchEnded', error: 'Launch failed: x' }], started);
    expect([failed.launchingId, failed.banner]).toEqual([null, 'Launch failed: x']);
    expect(run([{ type: 'launchEnded' }], started).banner).toBe('');
  });

  test('pin sorts pinned first; toggle and remove touch only their entry', () => {
    expect(ids(run([{ type: 'pinned', id: 'c', pinned: true }], three))).toEqual(['c', 'a', 'b']);
    const off = run([{ type: 'toggled', id: 'a', enabled: false }], three);
    expect(off.entries.map((e) => e.enabled)).toEqual([false, true, true]);
    expect(ids(run([{ type: 'removed', id: 'b' }], three))).toEqual(['a', 'c']);
  });

  test('search and the usage sort go back to page 1; a search opens every group', () => {
    const paged = run([{ type: 'pageSet', page: 3 }, { type: 'groupToggled', key: 'file' }], three);
    expect([...paged.collapsed]).toEqual(['file']);
    const blank = run([{ type: 'searchChanged', text: '  ' }], paged);
    expect([blank.page, blank.search, [...blank.collapsed]]).toEqual([1, '  ', ['file']]);
    const typed = run([{ type: 'pageSet', page: 3 }, { type: 'searchChanged', text: 'a' }], paged);
    expect([typed.page, typed.collapsed.size]).toEqual([1, 0]);
    const sorted = run([{ type: 'usageSortToggled' }], paged);
    expect([sorted.usageSort, sorted.page]).toEqual([true, 1]);
    expect(run([{ type: 'pageSizeSet', size: 50 }], paged)).toMatchObject({ pageSize: 50, page: 1 });
    expect(run([{ type: 'groupToggled', key: 'file' }], paged).collapsed.size).toBe(0);
  });

  test('a batch deletion that ends removes its entries and the selection; a failed one keeps both', () => {
    const chosen = run([{ type: 'selectionToggled', id: 'a' }, { type: 'selectionToggled', id: 'c' }, { type: 'batchDeleteStarted' }], three);
    expect([chosen.batchDeleting, [...chosen.selected]]).toEqual([true, ['a', 'c']]);
    const done = run([{ type: 'batchDeleteEnded', removed: ['a', 'c'] }], chosen);
    expect([done.batchDeleting, ids(done), done.selected.size]).toEqual([false, ['b'], 0]);
    const failed = run([{ type: 'batchDeleteEnded', removed: null }], chosen);
    expect([failed.batchDeleting, ids(failed), failed.selected.size]).toEqual([false, ['a', 'b', 'c'], 2]);
    expect(run([{ type: 'selectionToggled', id: 'a' }], chosen).selected).toEqual(new Set(['c']));
  });

  test('the editor: opened with a form, a fault keeps it open, a save closes and empties it', () => {
    const open = run([{ type: 'editorMaximizeToggled' }, { type: 'editorOpened', form: { ...EMPTY_FORM, name: 'x' }, editingId: 'a' }], three);
    expect(open.editor).toMatchObject({ open: true, maximized: true, editingId: 'a', error: '' });
    const fault = run([{ type: 'editorSaving' }, { type: 'editorFault', error: 'taken' }], open);
    expect(fault.editor).toMatchObject({ open: true, saving: false, error: 'taken' });
    expect(run([{ type: 'editorSaved' }], fault).editor).toEqual(CLOSED_EDITOR);
    // Closing keeps the form for the next smart input.
    expect(run([{ type: 'editorClosed' }], open).editor).toMatchObject({ open: false, maximized: true, form: { name: 'x' } });
  });

  test('a smart input guesses into the form and opens the editor for a new entry; a blank one only clears', () => {
    const typed = run([{ type: 'smartChanged', text: ' https://www.example.com/a ' }], three);
    const entered = run([{ type: 'smartEntered', text: typed.smart }], typed);
    expect(entered.smart).toBe('');
    expect(entered.editor).toMatchObject({ open: true, editingId: null, form: { name: 'example.com', path: 'https://www.example.com/a', entry_type: 'url' } });
    const editing = run([{ type: 'editorOpened', form: { ...EMPTY_FORM, name: 'Mine' }, editingId: 'a' }, { type: 'smartEntered', text: '/x/y.sh' }], three);
    expect(editing.editor).toMatchObject({ editingId: 'a', form: { name: 'Mine', path: '/x/y.sh', entry_type: 'program' } });
    expect(run([{ type: 'smartChanged', text: '  ' }, { type: 'smartEntered', text: '  ' }], three)).toMatchObject({ smart: '', editor: CLOSED_EDITOR });
  });

  test('the list view: the page is held to the last one, rows drag only in the plain order', () => {
    const twelve = run([{ type: 'loaded', entries: Array.from({ length: 12 }, (_, i) => entry(`e${i}`)) }, { type: 'pageSet', page: 5 }]);
    const view = listView(twelve);
    expect([view.page, view.slice.map((e) => e.id), view.canReorder, view.allSelected]).toEqual([2, ['e10', 'e11'], true, false]);
    expect(listView(run([{ type: 'groupModeSet', mode: 'tag' }], twelve)).canReorder).toBe(false);
    expect(listView(run([{ type: 'searchChanged', text: 'e1' }], twelve)).canReorder).toBe(false);
    expect(listView(run([{ type: 'selectionSet', ids: twelve.entries.map((e) => e.id) }], twelve)).allSelected).toBe(true);
    expect(listView(INITIAL_STATE).allSelected).toBe(false);
  });

  test('the form check: name, path, then a name taken by another entry (case and blanks aside)', () => {
    const list = [entry('a', { name: 'Alpha' })];
    expect(formFault({ ...EMPTY_FORM, path: '/x' }, list, null)).toBe('quickLauncher.entryNameRequired');
    expect(formFault({ ...EMPTY_FORM, name: 'n', path: '  ' }, list, null)).toBe('quickLauncher.entryPathRequired');
    expect(formFault({ ...EMPTY_FORM, name: ' alpha ', path: '/x' }, list, null)).toBe('quickLauncher.nameAlreadyExists');
    expect(formFault({ ...EMPTY_FORM, name: ' alpha ', path: '/x' }, list, 'a')).toBeNull();
    expect(formRequest({ ...EMPTY_FORM, name: ' n ', path: ' /x ', tag: ' t ' })).toMatchObject({ name: 'n', path: '/x', tag: 't' });
  });
});

describe('columns of a text in the monospace hotkey field', () => {
  test.each([
    ['', 0],
    ['CommandOrControl+Alt+K', 22],
    ['Press keys...', 13],
    ['请按下按键...', 13],
    ['キーを押してください...', 23],
    ['Tasten drücken ...', 18],
  ])('%j takes %d', (text, n) => expect(textColumns(text)).toBe(n));
});
