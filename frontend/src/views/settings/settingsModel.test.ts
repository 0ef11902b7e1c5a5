import { describe, expect, test } from 'vitest';
import { autoUpdateOn, downloadPercent, exportFileName, updateCheckDue, zoomPercent } from './settingsModel';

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

  test('the automatic check: on unless "false", due after a day', () => {
    for (const stored of ['true', null, '', 'yes', undefined]) expect(autoUpdateOn(stored)).toBe(true);
    expect(autoUpdateOn('false')).toBe(false);
    const now = Date.UTC(2026, 11, 16, 8);
    const hours = (h: number) => String(now - h * 3_600_000);
    expect(updateCheckDue(hours(23), now)).toBe(false);
    expect(updateCheckDue(hours(24), now)).toBe(true);
    expect(updateCheckDue(hours(25), now)).toBe(true);
    // Nothing stored, or nothing readable, counts as never checked.
    for (const stored of [null, '', 'soon']) expect(updateCheckDue(stored, now)).toBe(true);
  });

  test.each([
    [0, 0, 0],
    [500, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [3, 3, 100],
  ])('%d of %d bytes is %d %%', (received, total, percent) => {
    expect(downloadPercent(received, total)).toBe(percent);
  });
});
