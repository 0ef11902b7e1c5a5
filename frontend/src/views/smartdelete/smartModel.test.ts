import { describe, expect, test } from 'vitest';
import { dateText, INITIAL_SMART, percentText, similarCount, smartReducer, thresholdTip, THRESHOLDS, type SimilarGroup, type SmartAction } from './smartModel';

describe('similar files', () => {
  test.each([
    [1, 'smartDelete.thresholdExact', '100%'],
    [0.9, 'smartDelete.thresholdVeryHigh', '90%'],
    [0.8, 'smartDelete.thresholdHigh', '80%'],
    [0.7, 'smartDelete.thresholdLow', '70%'],
    [0.6, 'smartDelete.thresholdLow', '60%'],
  ])('threshold %d: %s, %s', (value, tip, text) => {
    expect(THRESHOLDS).toContain(value);
    expect(thresholdTip(value)).toBe(tip);
    expect(percentText(value)).toBe(text);
  });

  test('scores to whole percents; a zero time is a dash', () => {
    expect([percentText(0.857), percentText(0.91), percentText(NaN)]).toEqual(['86%', '91%', '0%']);
    expect(dateText(0)).toBe('—');
    expect(dateText(null)).toBe('—');
    expect(dateText(1721044800)).not.toBe('—');
  });
});

describe('the view state', () => {
  const file = (name: string) => ({ path: `/f/${name}`, name, size: 1, modified: 0 });
  const group = (name: string, similar: number): SimilarGroup => ({
    base_file: file(name),
    similar_files: Array.from({ length: similar }, (_, i) => ({ info: file(`${name}${i}`), similarity_score: 0.9 })),
    similarity: 0.9,
  });
  const run = (actions: SmartAction[], from = INITIAL_SMART) => actions.reduce(smartReducer, from);

  test('a scan clears the alert and the last result, shows its groups, and ends the busy state', () => {
    const shown = run([{ type: 'alertSet', text: 'x' }, { type: 'scanStarted' }, { type: 'scanned', groups: [group('a', 2)] }, { type: 'allExpanded' }]);
    expect([shown.alert, shown.scanning, shown.groups?.length, [...shown.expanded]]).toEqual(['', true, 1, [0]]);
    const again = run([{ type: 'scanEnded' }, { type: 'scanStarted' }], shown);
    expect([again.scanning, again.groups, again.expanded.size]).toEqual([true, null, 0]);
    // A failed scan leaves no result.
    expect(run([{ type: 'alertSet', text: 'gone' }, { type: 'scanEnded' }], again)).toMatchObject({ scanning: false, groups: null, alert: 'gone' });
  });

  test('groups open one by one, all at once, and close again', () => {
    const two = run([{ type: 'scanned', groups: [group('a', 1), group('b', 3)] }]);
    expect([...run([{ type: 'groupToggled', index: 1 }], two).expanded]).toEqual([1]);
    expect(run([{ type: 'groupToggled', index: 1 }, { type: 'groupToggled', index: 1 }], two).expanded.size).toBe(0);
    expect(run([{ type: 'allExpanded' }, { type: 'allCollapsed' }], two).expanded.size).toBe(0);
    expect(similarCount(two.groups ?? [])).toBe(4);
    expect(run([{ type: 'thresholdSet', value: 0.6 }, { type: 'recursiveSet', value: false }])).toMatchObject({ threshold: 0.6, recursive: false });
  });
});
