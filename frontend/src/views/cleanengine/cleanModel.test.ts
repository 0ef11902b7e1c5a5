import { beforeEach, describe, expect, test } from 'vitest';
import { useAppStore } from '../../store/appStore';
import {
  rowAt,
  rowOffsets,
  TALL_ROW_HEIGHT,
  WINDOW_ROW_HEIGHT,
  anyRisky,
  baseName,
  beginActive,
  beginGuard,
  categoryState,
  cleanSize,
  detailLines,
  endActive,
  endGuard,
  isCancelText,
  junkSeen,
  junkSizes,
  pageRange,
  percentOf,
  readDays,
  safeSelection,
  shortSize,
  TAB_KEYS,
  VIEW,
  wasted,
  withKeptFirst,
  type DuplicateGroup,
  type JunkCategory,
} from './cleanModel';
import { binSizeText } from './junkModel';

describe('sizes', () => {
  test.each([
    [0, '0 B', '0 B'],
    [-5, '0 B', '0 B'],
    [NaN, '0 B', '0 B'],
    [512, '512 B', '512 B'],
    [1023, '1023 B', '1023 B'],
    [1024, '1.0 KB', '1 KB'],
    [1536, '1.5 KB', '1.5 KB'],
    [2048, '2.0 KB', '2 KB'],
    [5 * 1024 ** 5, '5120.0 TB', '5120 TB'],
  ])('%d bytes: the four cleaning tabs %s, cold and duplicates %s', (bytes, fixed, short) => {
    expect(cleanSize(bytes)).toBe(fixed);
    expect(shortSize(bytes)).toBe(short);
  });

  test.each([
    [{ item_count: 2, total_size: 8, size_accurate: true }, '8 B'],
    [{ item_count: 3, total_size: 8, size_accurate: false }, '8 B ≈'],
    [{ item_count: 1, total_size: 0, size_accurate: false }, '—'],
    [{ item_count: 0, total_size: 0, size_accurate: true }, '—'],
  ])('trash size %j → %s', (stats, text) => {
    expect(binSizeText(stats)).toBe(text);
  });
});

describe('confirmation details', () => {
  test.each([
    ['/f/a/e01', 'e01'],
    ['/f/a/a\\b.txt', 'a\\b.txt'],
    ['x\\y.txt', 'x\\y.txt'],
    ['/f/dir/', ''],
  ])('the name of %s is %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  test('eight lines, then "… +N" for the rest', () => {
    const names = Array.from({ length: 12 }, (_, i) => `e${String(i + 1).padStart(2, '0')}`);
    expect(detailLines(names)).toBe('e01\ne02\ne03\ne04\ne05\ne06\ne07\ne08\n… +4');
    expect(detailLines(names.slice(0, 8))).toBe(names.slice(0, 8).join('\n'));
    expect(detailLines([])).toBe('');
  });
});

describe('figures', () => {
  test.each([
    ['', 1],
    ['0', 1],
    ['-3', 1],
    ['abc', 1],
    ['7.9', 7],
    ['90', 90],
    ['5000', 5000],
  ])('days typed %j → %d', (text, days) => {
    expect(readDays(text)).toBe(days);
  });

  test('progress percent: nearest whole, 0 without a total', () => {
    expect([percentOf(1, 3), percentOf(2, 3), percentOf(5, 0), percentOf(3, 3)]).toEqual([33, 67, 0, 100]);
  });

  test('a failure that mentions cancelling in any case stays silent', () => {
    expect(['USER_CANCELLED', 'Scan Cancelled', 'task was CANCELED'].map(isCancelText)).toEqual([true, true, true]);
    expect(isCancelText('PATH_NOT_FOUND: /x')).toBe(false);
  });
});

describe('junk', () => {
  const cats: JunkCategory[] = [
    { id: 'system_temp', safety: 'safe', total_size: 3, item_count: 2, paths: [{ path: '/t/a', size: 1, is_dir: false }, { path: '/t/b', size: 2, is_dir: true }] },
    { id: 'logs', safety: 'caution', total_size: 4, item_count: 1, paths: [{ path: '/l/x.log', size: 4, is_dir: false }] },
    { id: 'dev_artifacts', safety: 'risky', total_size: 9, item_count: 1, paths: [{ path: '/p/node_modules', size: 9, is_dir: true }] },
  ];

  test('only the safe categories start ticked; the risky text follows one risky path', () => {
    const picked = safeSelection(cats);
    expect([...picked]).toEqual(['/t/a', '/t/b']);
    expect(cats.map((c) => categoryState(c, picked))).toEqual(['all', 'none', 'none']);
    expect(categoryState(cats[0], new Set(['/t/b']))).toBe('some');
    expect(anyRisky(cats, picked)).toBe(false);
    expect(anyRisky(cats, new Set([...picked, '/p/node_modules']))).toBe(true);
  });

  test('sizes follow the paths sent, 0 for one the scan does not list', () => {
    expect(junkSizes(cats, ['/p/node_modules', '/gone', '/t/a'])).toEqual([9, 0, 1]);
  });

  test('what the scan saw follows the paths sent, as the rows carried it; null for one without it', () => {
    const seen = { kind: 'folder', dev: 7, ino: 99 };
    const withSeen: JunkCategory[] = [{ ...cats[2], paths: [{ ...cats[2].paths[0], seen }] }, cats[0]];
    expect(junkSeen(withSeen, ['/p/node_modules', '/gone', '/t/a', '/p/node_modules'])).toEqual([seen, null, null, seen]);
  });
});

describe('duplicates', () => {
  const file = (path: string, size = 10) => ({ path, name: baseName(path), size, extension: 'bin', modified: 1, accessed: 2 });
  const group = (hash: string, n: number, size = 10): DuplicateGroup => ({ hash, size, files: Array.from({ length: n }, (_, i) => file(`/d/${hash}/${i}`, size)) });

  test('wasted space is size × (files − 1) summed', () => {
    expect(wasted([group('a', 3, 100), group('b', 2, 7), group('c', 1, 50), { hash: 'd', size: 5, files: [] }])).toBe(207);
  });

  test.each([
    ['the kept second file first, the others as scanned', '/d/g/1', ['/d/g/1', '/d/g/0', '/d/g/2', '/d/g/3']],
    ['the last file kept', '/d/g/3', ['/d/g/3', '/d/g/0', '/d/g/1', '/d/g/2']],
    ['nothing chosen: as scanned', undefined, ['/d/g/0', '/d/g/1', '/d/g/2', '/d/g/3']],
    ['a kept path no longer in the group: as scanned', '/elsewhere', ['/d/g/0', '/d/g/1', '/d/g/2', '/d/g/3']],
  ])('%s', (_name, kept, order) => {
    const g = group('g', 4);
    const sent = withKeptFirst(g, kept);
    expect(sent.files.map((f) => f.path)).toEqual(order);
    // Every record goes back whole, with the fields the scan gave it.
    expect(sent.files[0]).toEqual(file(order[0]));
    expect(g.files.map((f) => f.path)).toEqual(['/d/g/0', '/d/g/1', '/d/g/2', '/d/g/3']);
  });

  test.each([
    [0, 120, 1, 50, 3],
    [1, 120, 51, 100, 3],
    [2, 120, 101, 120, 3],
    [5, 120, 101, 120, 3],
    [0, 50, 1, 50, 1],
    [1, 50, 1, 50, 1],
    [0, 0, 0, 0, 1],
  ])('page %d of %d groups shows %d–%d of %d pages', (page, total, first, last, pages) => {
    expect(pageRange(page, total)).toMatchObject({ first, last, pages });
  });
});

describe('the guard entry of the view', () => {
  beforeEach(() => {
    useAppStore.setState({ runningTasks: {}, activeTaskIds: {} });
  });

  test('the first task to end leaves the entry of one still running', () => {
    beginGuard('task_1', 'Migrating');
    beginActive(TAB_KEYS.cold, 'task_1');
    beginGuard('clean_2', 'Deleting...');
    beginActive(TAB_KEYS.empty, 'clean_2');
    expect(useAppStore.getState().runningTasks[VIEW]).toBe('Deleting...');

    endGuard('clean_2');
    endActive(TAB_KEYS.empty, 'clean_2');
    expect(useAppStore.getState().runningTasks[VIEW]).toBe('Migrating');
    expect(useAppStore.getState().activeTaskIds).toEqual({ [TAB_KEYS.cold]: 'task_1' });

    // A second end of the same task (its "done" and its answer) changes nothing.
    endGuard('clean_2');
    expect(useAppStore.getState().runningTasks[VIEW]).toBe('Migrating');

    endGuard('task_1');
    endActive(TAB_KEYS.cold, 'task_1');
    expect(useAppStore.getState().runningTasks).toEqual({});
    expect(useAppStore.getState().activeTaskIds).toEqual({});
  });

  test("an old task's end does not clear a newer task's re-attach id or foreign entries", () => {
    useAppStore.getState().setRunningTask('organizer', 'Organizing');
    beginActive(TAB_KEYS.duplicates, 'dup_scan_1');
    beginActive(TAB_KEYS.duplicates, 'task_2');
    endActive(TAB_KEYS.duplicates, 'dup_scan_1');
    expect(useAppStore.getState().activeTaskIds[TAB_KEYS.duplicates]).toBe('task_2');
    endGuard('never_started');
    expect(useAppStore.getState().runningTasks).toEqual({ organizer: 'Organizing' });
  });
});

describe('windowed rows of two heights', () => {
  test('a tall row moves the rows after it down; a height finds its row', () => {
    const H = WINDOW_ROW_HEIGHT;
    const offsets = rowOffsets(['a', 'B', 'c', 'D'], (x) => x === x.toUpperCase());
    expect(offsets).toEqual([0, H, H + TALL_ROW_HEIGHT, 2 * H + TALL_ROW_HEIGHT, 2 * H + 2 * TALL_ROW_HEIGHT]);
    expect([0, H - 1, H, H + TALL_ROW_HEIGHT - 1, H + TALL_ROW_HEIGHT, 10_000].map((y) => rowAt(offsets, y))).toEqual([0, 0, 1, 1, 2, 3]);
    expect(rowOffsets([1, 2, 3])).toEqual([0, H, 2 * H, 3 * H]);
    expect(rowAt(rowOffsets([]), 100)).toBe(0);
  });
});
