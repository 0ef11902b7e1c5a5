import { describe, expect, test } from 'vitest';
import type { JunkCategory } from './cleanModel';
import { binReducer, initialBin, initialJunk, junkReducer, type BinAction, type JunkAction } from './junkModel';

const cats: JunkCategory[] = [
  { id: 'system_temp', safety: 'safe', total_size: 3, item_count: 2, paths: [{ path: '/t/a', size: 1, is_dir: false }, { path: '/t/b', size: 2, is_dir: true }] },
  { id: 'dev_artifacts', safety: 'risky', total_size: 9, item_count: 1, paths: [{ path: '/p/node_modules', size: 9, is_dir: true }] },
];
const report = { deleted: 2, freed: 3, errors: [] };

describe('junk tab', () => {
  const junk = (actions: JunkAction[]) => actions.reduce(junkReducer, initialJunk);

  test('a scan ticks the safe categories; a category box ticks all of it unless all are ticked', () => {
    const scanned = junk([{ type: 'scanStart', keepReport: false }, { type: 'scanResult', categories: cats, totalSize: 12 }]);
    expect([...scanned.selection]).toEqual(['/t/a', '/t/b']);
    const some = junkReducer(scanned, { type: 'togglePath', path: '/t/a' });
    expect([...junkReducer(some, { type: 'toggleCategory', category: cats[0] }).selection].sort()).toEqual(['/t/a', '/t/b']);
    expect(junkReducer(scanned, { type: 'toggleCategory', category: cats[0] }).selection.size).toBe(0);
  });

  test("the rescan after a clean keeps the clean's report and the list it left; a scan of its own clears them", () => {
    const cleaned = junk([{ type: 'cleanStart' }, { type: 'cleanAnswer', report, sent: [] }, { type: 'cleanEnd' }, { type: 'scanStart', keepReport: true }]);
    expect([cleaned.report, cleaned.cleaning, cleaned.result]).toEqual([report, false, null]);
    expect(junkReducer(cleaned, { type: 'scanStart', keepReport: false }).report).toBeNull();
  });

  test('a clean takes off what went; a refused path stays in its category with its error, through the rescan', () => {
    const scanned = junk([{ type: 'scanResult', categories: cats, totalSize: 12 }]);
    const answer = { deleted: 1, freed: 1, errors: ['PROTECTED_FILE: /t/b'], done: ['/t/a'], failed: [{ path: '/t/b', error: 'PROTECTED_FILE: /t/b' }] };
    const after = junkReducer(scanned, { type: 'cleanAnswer', report: answer, sent: ['/t/a', '/t/b'] });
    expect(after.result).toEqual({ categories: [{ ...cats[0], paths: [cats[0].paths[1]], item_count: 1, total_size: 2 }, cats[1]], total_size: 11 });
    expect([[...after.selection], [...after.rowErrors]]).toEqual([['/t/b'], [['/t/b', 'PROTECTED_FILE: /t/b']]]);
    const rescanned = junk([{ type: 'scanStart', keepReport: true }, { type: 'scanResult', categories: [{ ...cats[0], paths: [cats[0].paths[1]] }], totalSize: 2 }].map((a) => a as JunkAction));
    expect(rescanned.rowErrors.size).toBe(0);
    const kept = [{ type: 'scanStart', keepReport: true }, { type: 'scanResult', categories: [{ ...cats[0], paths: [cats[0].paths[1]] }], totalSize: 2 }].reduce((s, a) => junkReducer(s, a as JunkAction), after);
    expect([kept.result?.categories.length, kept.rowErrors.get('/t/b')]).toEqual([1, 'PROTECTED_FILE: /t/b']);
  });
});

describe('recycle-bin tab', () => {
  test('the reload after emptying keeps the report; a refresh clears it', () => {
    const actions: BinAction[] = [{ type: 'alert', text: 'old' }, { type: 'emptyStart' }, { type: 'emptyAnswer', report: { purged: 3, freed: 8, errors: [] } }, { type: 'emptyEnd' }, { type: 'loadStart', keepReport: true }];
    const after = actions.reduce(binReducer, initialBin);
    expect([after.report?.purged, after.emptying, after.alert]).toEqual([3, false, '']);
    expect(binReducer(after, { type: 'loadStart', keepReport: false }).report).toBeNull();
  });
});
