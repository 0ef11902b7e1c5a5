import { describe, expect, test } from 'vitest';
import {
  autoUpdateOn,
  downloadPercent,
  exportFileName,
  initialSettings,
  settingsReducer,
  updateCheckDue,
  zoomPercent,
  type SettingsAction,
  type SettingsState,
} from './settingsModel';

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

describe('the view state', () => {
  const start = initialSettings('en', 1.2);
  const run = (actions: SettingsAction[], from: SettingsState = start) => actions.reduce(settingsReducer, from);

  test('a language switch: busy, then the code and its note; the note ends alone', () => {
    expect(run([{ type: 'languageSwitching' }]).switching).toBe(true);
    const done = run([{ type: 'languageSwitching' }, { type: 'languageSwitched', code: 'de' }]);
    expect([done.switching, done.language, done.languageNote]).toEqual([false, 'de', true]);
    expect(run([{ type: 'languageNoteEnded' }], done)).toMatchObject({ language: 'de', languageNote: false });
  });

  test('an export clears the last note; an import closes its dialog, clears the note and is busy until it ends', () => {
    const noted = run([{ type: 'set', field: 'message', value: { text: 'old', error: true } }]);
    expect(run([{ type: 'exporting', busy: true }], noted)).toMatchObject({ exporting: true, message: null });
    expect(run([{ type: 'exporting', busy: false }], noted).message).toEqual({ text: 'old', error: true });
    const importing = run([{ type: 'importDialog', open: true }, { type: 'importStarted' }], noted);
    expect(importing).toMatchObject({ importDialog: false, message: null, importing: true });
    expect(run([{ type: 'importEnded' }], importing).importing).toBe(false);
  });

  test('an update check: checking, then offered with its question, up to date, or failed', () => {
    const checking = run([{ type: 'downloaded', percent: 40 }, { type: 'updateChecking' }]);
    expect(checking).toMatchObject({ update: 'checking', percent: 0, updateError: '' });
    expect(run([{ type: 'updateOffered', version: '2.0.0', confirm: true }], checking)).toMatchObject({ update: 'available', offered: '2.0.0', confirmInstall: true });
    // The automatic check offers without asking.
    expect(run([{ type: 'updateOffered', version: '2.0.0', confirm: false }], checking).confirmInstall).toBe(false);
    expect(run([{ type: 'upToDate' }], checking).update).toBe('up-to-date');
    expect(run([{ type: 'updateFailed', error: 'offline' }], checking)).toMatchObject({ update: 'error', updateError: 'offline' });
  });

  test("a note's end returns to idle only from its own state; the error text always goes", () => {
    const failed = run([{ type: 'updateFailed', error: 'offline' }]);
    expect(run([{ type: 'updateNoteEnded', state: 'error' }], failed)).toMatchObject({ update: 'idle', updateError: '' });
    const again = run([{ type: 'updateChecking' }, { type: 'updateFailed', error: 'later' }, { type: 'updateChecking' }], failed);
    expect(run([{ type: 'updateNoteEnded', state: 'error' }], again).update).toBe('checking');
    const fresh = run([{ type: 'upToDate' }, { type: 'updateChecking' }]);
    expect(run([{ type: 'updateNoteEnded', state: 'up-to-date' }], fresh).update).toBe('checking');
    expect(run([{ type: 'upToDate' }, { type: 'updateNoteEnded', state: 'up-to-date' }]).update).toBe('idle');
  });

  test('install: the question closes, the download counts from 0; cancel goes back to idle', () => {
    const offered = run([{ type: 'updateOffered', version: '2.0.0', confirm: true }, { type: 'downloaded', percent: 7 }]);
    expect(run([{ type: 'installStarted' }], offered)).toMatchObject({ confirmInstall: false, update: 'downloading', percent: 0 });
    expect(run([{ type: 'installStarted' }, { type: 'downloaded', percent: 55 }], offered).percent).toBe(55);
    expect(run([{ type: 'installCancelled' }], offered)).toMatchObject({ confirmInstall: false, update: 'idle', offered: '2.0.0' });
  });
});
