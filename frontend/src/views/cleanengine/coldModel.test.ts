import { describe, expect, test } from 'vitest';
import { coldReducer, initialCold, joinAnswers, selectedFiles, selectedSeen, visibleFiles, type ColdAction, type ColdFile, type ColdState } from './coldModel';

const file = (path: string, size = 10): ColdFile => ({ info: { path, name: path.slice(path.lastIndexOf('/') + 1), size }, days_since_access: 200 });
const run = (actions: ColdAction[], from: ColdState = initialCold) => actions.reduce(coldReducer, from);

describe('cold-file tab', () => {
  const scanned = run([
    { type: 'filter', value: 'old' },
    { type: 'scanStart' },
    { type: 'scanResult', answers: [{ files: [file('/a/Pick-1'), file('/a/y1', 5)], total_size: 15 }, null, { files: [file('/b/pick-2')], total_size: 10 }] },
    { type: 'scanEnd' },
  ]);

  test('a scan of several folders: files joined, sizes summed, every file ticked, the filter cleared', () => {
    expect(scanned.result?.files.map((f) => f.info.path)).toEqual(['/a/Pick-1', '/a/y1', '/b/pick-2']);
    expect(scanned.result?.total_size).toBe(25);
    expect([...scanned.selection]).toEqual(['/a/Pick-1', '/a/y1', '/b/pick-2']);
    expect([scanned.filter, scanned.scanning]).toEqual(['', false]);
    expect(joinAnswers([undefined, { total_size: 3 }])).toEqual({ files: [], total_size: 3 });
  });

  test('select-all acts on the visible rows only; the others keep their ticks', () => {
    const filtered = run([{ type: 'filter', value: 'PICK' }], scanned);
    const visible = visibleFiles(filtered.result, filtered.filter).map((f) => f.info.path);
    expect(visible).toEqual(['/a/Pick-1', '/b/pick-2']);
    const off = run([{ type: 'toggleVisible', paths: visible, on: false }], filtered);
    expect([...off.selection]).toEqual(['/a/y1']);
    expect(selectedFiles(run([{ type: 'toggle', path: '/b/pick-2' }], off))).toEqual(['/a/y1', '/b/pick-2']);
  });

  test('what the scan saw of each selected file goes beside it, in the same order', () => {
    const seen = (ino: number) => ({ kind: 'file', dev: 1, ino, size: 10, mtime: 5 });
    const rows = run([{ type: 'scanResult', answers: [{ files: [{ ...file('/a/1'), seen: seen(1) }, file('/a/2'), { ...file('/a/3'), seen: seen(3) }], total_size: 30 }] }]);
    const picked = run([{ type: 'toggle', path: '/a/1' }], rows);
    expect(selectedFiles(picked)).toEqual(['/a/2', '/a/3']);
    expect(selectedSeen(picked)).toEqual([null, seen(3)]);
  });

  test('a deleted file leaves the list, the total and the selection', () => {
    const after = run([{ type: 'deleted', path: '/a/y1' }], scanned);
    expect(after.result).toEqual({ files: [file('/a/Pick-1'), file('/b/pick-2')], total_size: 20 });
    expect(after.selection.has('/a/y1')).toBe(false);
  });

  test('a migration clears the last report and shows its progress block until it fails', () => {
    const started = run([{ type: 'migrateStart' }], { ...scanned, report: { migrated: 1, skipped: 0, errors: [] } });
    expect([started.report, started.showProgress]).toEqual([null, true]);
    const report = { migrated: 3, skipped: 0, errors: [] };
    const moved = run([{ type: 'migrateAnswer', report, sent: selectedFiles(started) }], started);
    expect(moved).toMatchObject({ report, showProgress: true, result: { files: [], total_size: 0 } });
    expect(moved.selection.size).toBe(0);
    expect(run([{ type: 'migrateFailed', text: 'boom' }], started)).toMatchObject({ alert: 'boom', showProgress: false, report: null });
  });

  test.each([
    // [what the answer says, the paths that stay, their reasons]
    ['the skipped files with their reasons', { migrated: 2, skipped: 1, errors: [], skipped_files: [{ path: '/a/y1', reason: 'same name in the archive' }] }, ['/a/y1'], [['/a/y1', 'same name in the archive']]],
    ['a failed move named in its error', { migrated: 2, skipped: 1, errors: ['MIGRATE_FAILED: /a/Pick-1 (busy)'] }, ['/a/Pick-1'], [['/a/Pick-1', 'MIGRATE_FAILED: /a/Pick-1 (busy)']]],
    ['a skip it does not name: nothing is taken as moved', { migrated: 2, skipped: 1, errors: [] }, ['/a/Pick-1', '/a/y1', '/b/pick-2'], []],
    ['nothing moved', { migrated: 0, skipped: 3, errors: [], skipped_files: ['/a/Pick-1', '/a/y1', '/b/pick-2'].map((path) => ({ path, reason: 'r' })) }, ['/a/Pick-1', '/a/y1', '/b/pick-2'], ['/a/Pick-1', '/a/y1', '/b/pick-2'].map((p) => [p, 'r'])],
  ])('a migration: %s', (_name, report, staying, reasons) => {
    const after = run([{ type: 'migrateAnswer', report, sent: selectedFiles(scanned) }], scanned);
    expect(after.result?.files.map((f) => f.info.path)).toEqual(staying);
    expect([...after.rowErrors]).toEqual(reasons);
    expect([...after.selection]).toEqual(staying);
    expect(after.result?.total_size).toBe(after.result?.files.reduce((n, f) => n + f.info.size, 0));
  });
});
