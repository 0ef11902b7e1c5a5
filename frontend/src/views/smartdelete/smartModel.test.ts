import { describe, expect, test } from 'vitest';
import { dateText, percentText, THRESHOLDS, thresholdTip } from './smartModel';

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
