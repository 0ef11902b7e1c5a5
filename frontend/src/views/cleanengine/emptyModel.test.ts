import { describe, expect, test } from 'vitest';
import { EMPTY_DIRS, EMPTY_FILES, emptyReducer, initialEmpty, selectedItems, type EmptyAction, type EmptyState } from './emptyModel';

const items = ['/f/a/e1', '/f/a/e2', '/f/b/e3'].map((path) => ({ path, name: path.slice(path.lastIndexOf('/') + 1), size: 0 }));
const run = (actions: EmptyAction[], from: EmptyState = initialEmpty) => actions.reduce(emptyReducer, from);

describe('empty-files and empty-folders tabs', () => {
  test('each kind reads its own list from an answer', () => {
    expect(EMPTY_FILES.pick({ files: items, dirs: [] })).toEqual(items);
    expect(EMPTY_DIRS.pick({ files: items })).toEqual([]);
    expect(EMPTY_FILES.pick(null)).toEqual([]);
  });

  test('a scan ticks every item; a bulk deletion reports and takes the sent ones off', () => {
    const scanned = run([{ type: 'alert', text: 'old' }, { type: 'scanStart' }, { type: 'scanResult', items }, { type: 'scanEnd' }]);
    expect([scanned.alert, scanned.selection.size, scanned.result?.total_count]).toEqual(['', 3, 3]);
    const one = run([{ type: 'toggle', path: '/f/a/e2' }], scanned);
    expect(selectedItems(one)).toEqual(['/f/a/e1', '/f/b/e3']);
    const report = { deleted: 2, errors: [] };
    const started = run([{ type: 'alert', text: 'older failure' }, { type: 'deleteStart' }], { ...one, report: { deleted: 9, errors: [] } });
    expect([started.alert, started.report]).toEqual(['', null]);
    const done = run([{ type: 'deleteAnswer', report, paths: selectedItems(one) }], started);
    expect([done.result, done.selection.size, done.report]).toEqual([{ items: [items[1]], total_count: 1 }, 0, report]);
  });

  test('a partly refused deletion keeps the refused file with its error; the count follows what stays', () => {
    const scanned = run([{ type: 'scanResult', items }]);
    const report = { deleted: 2, errors: ['PROTECTED_FILE: x: /f/a/e2'], done: ['/f/a/e1', '/f/b/e3'], failed: [{ path: '/f/a/e2', error: 'PROTECTED_FILE: x: /f/a/e2' }] };
    const after = run([{ type: 'deleteAnswer', report, paths: selectedItems(scanned) }], scanned);
    expect([after.result, [...after.selection], [...after.rowErrors]]).toEqual([{ items: [items[1]], total_count: 1 }, ['/f/a/e2'], [['/f/a/e2', report.errors[0]]]]);
    // Its single delete then fails again: it stays, the alert says why.
    const again = run([{ type: 'rowFailed', path: '/f/a/e2', text: 'PROTECTED_FILE: again' }], after);
    expect([again.result?.total_count, again.rowErrors.get('/f/a/e2'), again.alert]).toEqual([1, 'PROTECTED_FILE: again', 'PROTECTED_FILE: again']);
  });

  test('a single item removed leaves the list and the selection', () => {
    const scanned = run([{ type: 'scanResult', items }]);
    const after = run([{ type: 'removed', paths: ['/f/a/e1'] }], scanned);
    expect([after.result?.total_count, after.selection.has('/f/a/e1')]).toEqual([2, false]);
  });
});
