import { describe, expect, test } from 'vitest';
import { exportFileName, zoomPercent } from './settingsModel';

describe('settings', () => {
  test('the export file is named for the UTC date', () => {
    expect(exportFileName(new Date(Date.UTC(2025, 2, 5, 12)))).toBe('kestrav-config-2025-03-05.json');
    // Just after midnight on 1 January in a zone east of UTC it is still 31 December in UTC.
    expect(exportFileName(new Date('2026-01-01T00:30:00+09:00'))).toBe('kestrav-config-2025-12-31.json');
  });

  test.each([
    [1.2, '120%'],
    [1.1, '110%'],
    [0.5, '50%'],
    [1.15, '115%'],
  ])('zoom %d shows %s', (factor, text) => {
    expect(zoomPercent(factor)).toBe(text);
  });
});
