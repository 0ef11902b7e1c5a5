import { describe, expect, test } from 'vitest';
import { pathNamedIn, rowOutcome, settleGroups, settleRows, singleOutcome } from './rowOutcome';

const sent = ['/d/a', '/d/a/b', '/d/c', '/d/e'];

describe('what a list action did to each row', () => {
  test.each([
    // [answer, succeeded, extra, done, failed]
    ['the answer lists its rows', { done: ['/d/a', '/d/e', '/elsewhere'], failed: [{ path: '/d/c', error: 'PROTECTED_FILE: /d/c' }] }, 2, [], ['/d/a', '/d/e'], [['/d/c', 'PROTECTED_FILE: /d/c']]],
    ['a failure given as code and detail', { done: [], failed: [{ path: '/d/c', code: 'PATH_CHANGED', detail: 'replaced' }] }, 0, [], [], [['/d/c', 'PATH_CHANGED: replaced']]],
    ['texts naming their paths; the count goes to the others in turn', { errors: ['PROTECTED_FILE: x: /d/a/b', 'DELETE_FAILED: /d/c (os error 5)'] }, 2, [], ['/d/a', '/d/e'], [['/d/a/b', 'PROTECTED_FILE: x: /d/a/b'], ['/d/c', 'DELETE_FAILED: /d/c (os error 5)']]],
    ['a cancelled run: its empty text, and fewer done than sent', { errors: [''] }, 1, [], ['/d/a'], []],
    ['skips given beside the count (a migration)', { errors: [] }, 2, [{ path: '/d/a', reason: 'same name in the archive' }], ['/d/a/b', '/d/c'], [['/d/a', 'same name in the archive']]],
    ['a text that names no row: nothing is taken as done', { errors: ['TRASH_FAILED: no trash'] }, 3, [], [], []],
  ])('%s', (_name, answer, succeeded, extra, done, failed) => {
    const out = rowOutcome(sent, answer, succeeded, extra);
    expect([...out.done].sort()).toEqual([...done].sort());
    expect([...out.failed]).toEqual(failed);
  });

  test('a path is named only where it ends', () => {
    expect(pathNamedIn('FILE_IN_USE: /d/ab', ['/d/a'])).toBeUndefined();
    expect(pathNamedIn('X: /d/a/b', ['/d/a', '/d/a/b'])).toBe('/d/a/b');
    expect(pathNamedIn('X: /d/a (13)', ['/d/a'])).toBe('/d/a');
  });

  test('the list keeps the failed rows with their errors, the counts follow what stays', () => {
    const items = ['/d/a', '/d/c', '/d/e', '/d/x'].map((path) => ({ path }));
    const list = { items, selection: new Set(['/d/a', '/d/c', '/d/e']), errors: new Map([['/d/e', 'old'], ['/d/x', 'kept']]) };
    const out = settleRows(list, (i) => i.path, ['/d/a', '/d/c', '/d/e'], rowOutcome(['/d/a', '/d/c', '/d/e'], { done: ['/d/a'], failed: [{ path: '/d/c', error: 'no' }] }, 1));
    expect(out.items.map((i) => i.path)).toEqual(['/d/c', '/d/e', '/d/x']);
    expect([...out.selection]).toEqual(['/d/c', '/d/e']);
    expect([...out.errors]).toEqual([['/d/x', 'kept'], ['/d/c', 'no']]);
    const one = settleRows(out, (i) => i.path, ['/d/x'], singleOutcome('/d/x', null));
    expect([one.items.length, one.errors.has('/d/x')]).toEqual([2, false]);
  });

  test('a group stays while it holds two rows', () => {
    const groups = [
      { id: 'g1', files: ['/1', '/2', '/3'] },
      { id: 'g2', files: ['/4', '/5'] },
    ];
    const outcome = rowOutcome(['/2', '/3', '/5'], { done: ['/3', '/5'], failed: [{ path: '/2', error: 'PROTECTED_FILE' }] }, 2);
    const left = settleGroups(groups, (g) => g.files, (g, files) => ({ ...g, files }), (f) => f, outcome);
    expect(left).toEqual([{ id: 'g1', files: ['/1', '/2'] }]);
  });
});
