import { describe, expect, test } from 'vitest';
import { diskInfoReducer, driveWord, INITIAL_DISK_INFO, list, selectedSize, type DiskInfoAction, type DiskInfoState } from './diskInfoModel';

const run = (state: DiskInfoState, ...actions: DiskInfoAction[]) => actions.reduce(diskInfoReducer, state);
const files = [
  { path: '/m/a', name: 'a', size: 3 },
  { path: '/m/b', name: 'b', size: 2 },
  { path: '/m/c', name: 'c', size: 1 },
];
const scanned = run(INITIAL_DISK_INFO, { type: 'topStart', mount: '/m' }, { type: 'topFiles', list: files }, { type: 'topEnd' });

describe('largest files', () => {
  test('a scan starts empty for its disk and keeps the count; an answer that is no list lists nothing', () => {
    const s = run(scanned, { type: 'toggleTop', path: '/m/a' }, { type: 'topError', text: 'x' }, { type: 'topCount', count: 50 }, { type: 'topStart', mount: '/n' });
    expect(s.top).toMatchObject({ mount: '/n', count: 50, files: [], scanning: true, error: '' });
    expect(s.top.selection.size).toBe(0);
    expect(run(s, { type: 'topFiles', list: { not: 'a list' } }).top.files).toEqual([]);
  });

  test('ticks, tick all and the selected size; a dropped file leaves list and selection', () => {
    let s = run(scanned, { type: 'toggleTop', path: '/m/a' }, { type: 'toggleTop', path: '/m/c' });
    expect(selectedSize(s.top)).toBe(4);
    s = run(s, { type: 'dropTop', paths: ['/m/a'] });
    expect(s.top.files.map((f) => f.path)).toEqual(['/m/b', '/m/c']);
    expect([...s.top.selection]).toEqual(['/m/c']);
    expect(run(s, { type: 'tickAllTop', on: true }).top.selection.size).toBe(2);
    expect(run(s, { type: 'tickAllTop', on: false }).top.selection.size).toBe(0);
  });

  test('a bulk deletion drops the files that went; a refused one stays ticked with its error', () => {
    const ticked = run(scanned, { type: 'tickAllTop', on: true }, { type: 'topError', text: 'old' }, { type: 'bulkStart' });
    expect(ticked.top.bulkDeleting).toBe(true);
    const done = run(ticked, { type: 'bulkDone', results: [{ path: '/m/a', error: null }, { path: '/m/b', error: null }, { path: '/m/c', error: null }] });
    expect(done.top).toMatchObject({ files: [], error: 'old', bulkDeleting: false });
    expect(done.top.selection.size).toBe(0);
    const partly = run(ticked, { type: 'bulkDone', results: [{ path: '/m/a', error: null }, { path: '/m/b', error: 'PROTECTED_FILE: /m/b' }, { path: '/m/c', error: null }] });
    expect(partly.top.files).toEqual([files[1]]);
    expect([[...partly.top.selection], [...partly.top.rowErrors], partly.top.error]).toEqual([['/m/b'], [['/m/b', 'PROTECTED_FILE: /m/b']], 'PROTECTED_FILE: /m/b']);
  });

  test('deletions of single files end independently', () => {
    const s = run(scanned, { type: 'deleteStart', path: '/m/a' }, { type: 'deleteStart', path: '/m/b' }, { type: 'deleteEnd', path: '/m/a' });
    expect([...s.top.deleting]).toEqual(['/m/b']);
  });
});

describe('monitor and lists', () => {
  test('rates are keyed by mount point and go when the monitor stops', () => {
    const rate = { mount_point: '/', name: 'root', read_bytes_per_sec: 1, write_bytes_per_sec: 2 };
    let s = run(INITIAL_DISK_INFO, { type: 'monitoring', on: true }, { type: 'rates', list: [rate] });
    expect(s.rates.get('/')).toEqual(rate);
    s = run(s, { type: 'monitoring', on: false });
    expect([s.monitoring, s.rates.size]).toEqual([false, 0]);
  });

  test('a list answer that is no list reads as none', () => {
    expect(list(null)).toEqual([]);
    expect(list([1])).toEqual([1]);
  });
});

describe('drive words', () => {
  test.each([
    ['Unknown', 'Unbekannt'],
    [' unknown ', 'Unbekannt'],
    ['OK', 'OK'],
    ['NVMe', 'NVMe'],
    ['', ''],
  ])('%j → %j', (raw, shown) => expect(driveWord(raw, 'Unbekannt')).toBe(shown));
});
