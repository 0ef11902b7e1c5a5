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
    const sent = surplus(chosen, [a]);
    expect(sent).toEqual(['/d/a/0', '/d/a/1']);
    const after = run([
      { type: 'deleteStart', asReport: false },
      { type: 'deleteAnswer', sent, answer: { deleted: 2, freed_bytes: 20, errors: [], done: sent, failed: [] }, asReport: false },
      { type: 'deleteEnd' },
    ], chosen);
    expect(after.result?.groups.map((g) => g.hash)).toEqual(['b', 'c']);
    expect(after.result?.total_wasted).toBe(17);
    expect([after.alert, after.report, after.deleting]).toEqual(['', null, false]);
  });

  test('a refused copy stays in its group with its error; the group stays while two files are left', () => {
    const a = scanned.result!.groups[0];
    const sent = surplus(scanned, [a]);
    const answer = { deleted: 1, freed_bytes: 10, errors: ['DUP_DELETE_FAILED: /d/a/1 PROTECTED_FILE'], done: ['/d/a/2'], failed: [{ path: '/d/a/1', error: 'DUP_DELETE_FAILED: /d/a/1 PROTECTED_FILE' }] };
    const after = run([{ type: 'select', hash: 'a' }, { type: 'deleteAnswer', sent, answer, asReport: true }], scanned);
    expect(after.result?.groups.map((g) => [g.hash, g.files.map((f) => f.path)])).toEqual([['a', ['/d/a/0', '/d/a/1']], ['b', ['/d/b/0', '/d/b/1']], ['c', ['/d/c/0', '/d/c/1']]]);
    expect([after.rowErrors.get('/d/a/1'), after.result?.total_wasted, [...after.selected]]).toEqual([answer.errors[0], 27, ['a']]);
    // Without its own lists, an answer whose error names no file takes nothing off.
    const unsure = run([{ type: 'deleteAnswer', sent, answer: { deleted: 1, freed_bytes: 10, errors: ['cancelled somewhere'] }, asReport: true }], scanned);
    expect(unsure.result?.groups[0].files.length).toBe(3);
  });

  test('a single file deleted leaves its group, which goes when one file is left; a failed one stays', () => {
    const one = (path: string): DuplicatesAction => ({ type: 'deleteAnswer', sent: [path], answer: { deleted: 1, freed_bytes: 10, errors: [], done: [path], failed: [] }, asReport: false });
    const after = run([one('/d/a/1'), one('/d/b/1'), { type: 'fileFailed', path: '/d/c/1', text: 'PROTECTED_FILE: /d/c/1' }], scanned);
    expect(after.result?.groups.map((g) => [g.hash, g.files.length])).toEqual([['a', 2], ['c', 2]]);
    expect([after.alert, after.rowErrors.get('/d/c/1')]).toEqual(['PROTECTED_FILE: /d/c/1', 'PROTECTED_FILE: /d/c/1']);
    expect(after.broken.size).toBe(0);
  });

  test('a copy refused because the group no longer holds its bytes marks the group broken until it is gone', () => {
    const refusal = (path: string, code: string): DuplicatesAction => {
      const error = ' ' + path + ': ' + code + ': the kept copy /d/a/0 is gone or no longer a file';
      return { type: 'deleteAnswer', sent: [path], answer: { deleted: 0, freed_bytes: 0, errors: [error], done: [], failed: [{ path, error }] }, asReport: false };
    };
    const gone = run([refusal('/d/a/1', 'KEPT_FILE_MISSING')], scanned);
    expect([...gone.broken]).toEqual(['a']);
    expect(gone.rowErrors.get('/d/a/1')).toMatch(/KEPT_FILE_MISSING/);
    expect(gone.alert).toMatch(/KEPT_FILE_MISSING/);
    expect([...run([refusal('/d/b/1', 'CONTENT_CHANGED'), refusal('/d/c/1', 'PROTECTED_FILE')], gone).broken]).toEqual(['a', 'b']);
    expect(run([{ type: 'scanStart' }], gone).broken.size).toBe(0);
  });

  test('selected and all: the report, the deleted groups leave; after all no group is left', () => {
    const picked = run([{ type: 'selectAll', on: true }, { type: 'select', hash: 'a' }], scanned);
    expect([...picked.selected]).toEqual(['b', 'c']);
    const bc = picked.result!.groups.slice(1);
    const sent = surplus(picked, bc);
    const done = { ...report, deleted: 2, done: sent, failed: [] };
    const selected = run([{ type: 'deleteStart', asReport: true }, { type: 'deleteAnswer', sent, answer: done, asReport: true }], picked);
    expect([selected.result?.groups.map((g) => g.hash), selected.selected.size, selected.report]).toEqual([['a'], 0, done]);
    const everything = surplus(picked, picked.result!.groups);
    const allDone = { ...report, deleted: 4, done: everything, failed: [] };
    const all = run([{ type: 'deleteStart', asReport: true }, { type: 'deleteAnswer', sent: everything, answer: allDone, asReport: true }], picked);
    expect([all.result, all.report]).toEqual([{ groups: [], total_wasted: 0 }, allDone]);
  });
});
