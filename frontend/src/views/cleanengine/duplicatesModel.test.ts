import { describe, expect, test } from 'vitest';
import type { DuplicateGroup } from './cleanModel';
import { duplicatesReducer, initialDuplicates, keptOf, surplus, type DuplicatesAction, type DuplicatesState } from './duplicatesModel';

const group = (hash: string, n: number, size = 10): DuplicateGroup => ({ hash, size, files: Array.from({ length: n }, (_, i) => ({ path: `/d/${hash}/${i}`, name: String(i), size })) });
const run = (actions: DuplicatesAction[], from: DuplicatesState = initialDuplicates) => actions.reduce(duplicatesReducer, from);
const report = { deleted: 1, freed_bytes: 10, errors: [] };

describe('duplicate tab', () => {
  const scanned = run([
    { type: 'scanStart' },
    { type: 'scanAnswer', groups: [group('a', 3), group('b', 2, 7), group('c', 2)], totalWasted: 999, cancelledText: null },
    { type: 'scanEnd' },
  ]);

  test('a scan keeps each group\'s first file; the answer\'s waste is shown as sent; a cancelled scan says so', () => {
    expect(scanned.result?.total_wasted).toBe(999);
    expect(['a', 'b', 'c'].map((h) => scanned.kept.get(h))).toEqual(['/d/a/0', '/d/b/0', '/d/c/0']);
    expect([scanned.scanning, scanned.showProgress]).toEqual([false, false]);
    const cancelled = run([{ type: 'scanStart' }, { type: 'scanAnswer', groups: [group('a', 2)], totalWasted: undefined, cancelledText: 'so far 1' }]);
    expect([cancelled.alert, cancelled.result?.total_wasted]).toEqual(['so far 1', 10]);
  });

  test('a new scan drops the kept choices, selection, expansion and page', () => {
    const touched = run([{ type: 'keep', hash: 'a', path: '/d/a/2' }, { type: 'select', hash: 'b' }, { type: 'expand', hash: 'a' }, { type: 'page', page: 2 }], scanned);
    const again = run([{ type: 'scanStart' }], touched);
    expect([again.kept.size, again.selected.size, again.expanded.size, again.page, again.result]).toEqual([0, 0, 0, 0, null]);
  });

  test('deleting a group keeps its chosen file and drops the group; the waste is recounted; errors go to the alert', () => {
    const chosen = run([{ type: 'keep', hash: 'a', path: '/d/a/2' }], scanned);
    const a = chosen.result!.groups[0];
    expect(keptOf(chosen, a)).toBe('/d/a/2');
    expect(surplus(chosen, [a])).toEqual(['/d/a/0', '/d/a/1']);
    const after = run([
      { type: 'deleteStart', asReport: false },
      { type: 'deleteAnswer', deleted: { kind: 'group', hash: 'a', keep: '/d/a/2' }, answer: { ...report, errors: ['x', 'y'] }, asReport: false },
      { type: 'deleteEnd' },
    ], chosen);
    expect(after.result?.groups.map((g) => g.hash)).toEqual(['b', 'c']);
    expect(after.result?.total_wasted).toBe(17);
    expect([after.alert, after.report, after.deleting]).toEqual(['x; y', null, false]);
  });

  test('a single file deleted leaves its group, which goes when one file is left', () => {
    const after = run([{ type: 'fileDeleted', hash: 'a', path: '/d/a/1' }, { type: 'fileDeleted', hash: 'b', path: '/d/b/1' }], scanned);
    expect(after.result?.groups.map((g) => [g.hash, g.files.length])).toEqual([['a', 2], ['c', 2]]);
  });

  test('selected and all: the report, the selection cleared; after all the result goes', () => {
    const picked = run([{ type: 'selectAll', on: true }, { type: 'select', hash: 'a' }], scanned);
    expect([...picked.selected]).toEqual(['b', 'c']);
    const selected = run([{ type: 'deleteStart', asReport: true }, { type: 'deleteAnswer', deleted: { kind: 'selected', hashes: ['b', 'c'] }, answer: report, asReport: true }], picked);
    expect([selected.result?.groups.map((g) => g.hash), selected.selected.size, selected.report]).toEqual([['a'], 0, report]);
    const all = run([{ type: 'deleteStart', asReport: true }, { type: 'deleteAnswer', deleted: { kind: 'all' }, answer: report, asReport: true }], picked);
    expect([all.result, all.kept.size, all.report]).toEqual([null, 0, report]);
  });
});
