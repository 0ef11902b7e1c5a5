import { beforeAll, describe, expect, test } from 'vitest';
import i18n from 'i18next';
import { buildResources } from '../../i18n/resources';
import {
  alertWantsPermissionHint,
  camelCode,
  clampThreshold,
  decodeAlert,
  driveErrorIsPermission,
  findCopiesError,
  formatGb,
  formatRate,
  permanentDeleteText,
  thresholdValid,
  usageTone,
  usageWidth,
  wearTone,
} from './diskGuardModel';

beforeAll(async () => {
  const tables = buildResources();
  await i18n.init({
    resources: Object.fromEntries(Object.entries(tables).map(([code, tree]) => [code, { translation: tree }])),
    lng: 'en',
    fallbackLng: 'en',
    interpolation: { escapeValue: false },
  });
});

describe('figures', () => {
  test.each([
    [1536, '1.5 KB/s'],
    [500, '500 B/s'],
    [1048576 * 2.25, '2.3 MB/s'],
    [0, '0 B/s'],
    [NaN, '0 B/s'],
  ])('rate %d is %s', (rate, text) => expect(formatRate(rate)).toBe(text));

  test.each([
    [2048, '2.00 TB'],
    [512, '512 GB'],
    [1023, '1023 GB'],
  ])('%d GB written is %s', (gb, text) => expect(formatGb(gb)).toBe(text));

  test.each([
    [0.69, 'green', 69],
    [0.7, 'yellow', 70],
    [0.9, 'red', 90],
    [1.4, 'red', 100],
  ])('usage %d: %s bar of %d%%', (ratio, tone, width) => {
    expect(usageTone(ratio)).toBe(tone);
    expect(usageWidth(ratio)).toBeCloseTo(width);
  });

  test.each([
    [15, 'red'],
    [20, 'red'],
    [50, 'yellow'],
    [51, 'green'],
  ])('wear %d is %s', (pct, tone) => expect(wearTone(pct)).toBe(tone));

  test('the similarity slider keeps two decimals within 0..1; similar mode needs a finite one', () => {
    expect([clampThreshold(0.857), clampThreshold(1.7), clampThreshold(-0.2)]).toEqual([0.86, 1, 0]);
    expect(thresholdValid('exact', NaN)).toBe(true);
    expect(thresholdValid('similar', NaN)).toBe(false);
    expect(thresholdValid('similar', 0)).toBe(true);
  });
});

describe('alerts', () => {
  test.each([
    ['HEALTH_POWERSHELL_UNAVAILABLE', 'PowerShell is unavailable on this system', false],
    ['HEALTH_POWERSHELL_FAILED:  No such file or directory (os error 2)', 'PowerShell call failed: No such file or directory (os error 2)', false],
    ['HEALTH_WMI_EMPTY', 'WMI returned no disk health data (try running as administrator)', false],
    ['PERMISSION_DENIED: /root', 'PERMISSION_DENIED: /root', true],
    ['ERROR_ACCESS_DENIED', 'ERROR_ACCESS_DENIED', true],
    ['Access  Denied by policy', 'Access  Denied by policy', true],
    ['disk 5 failed', 'disk 5 failed', false],
  ])('%j', (text, shown, hint) => {
    const d = decodeAlert(text);
    expect(d.key ? i18n.t(d.key, d.params) : d.text).toBe(shown);
    expect(d.permissionHint).toBe(hint);
  });

  test('the alert keeps its rule: "access" alone is no permission problem there', () => {
    expect(alertWantsPermissionHint('access log full')).toBe(false);
  });

  // A drive's error: codes or whole words of a rights problem only.
  test.each([
    ['HEALTH_POWERSHELL_FAILED: Permission denied (os error 13)', true],
    ['smartctl: ACCESSDENIED', true],
    ['permission_denied', true],
    ['EACCES opening /dev/sda', true],
    ['ioctl: EPERM', true],
    ['HRESULT 0x80070005', true],
    ['no access to the device', true],
    ['Input/output error (os error 5)', false],
    ['timeout after 15 s on device 259:5', false],
    ['HEALTH_POWERSHELL_UNAVAILABLE', false],
    ['accessible later', false],
    ['0x800700050', false],
  ])('drive error %j → permission %s', (text, expected) => expect(driveErrorIsPermission(text)).toBe(expected));
});

describe('find-copies errors', () => {
  test.each([
    ['SEED_FILE_TOO_LARGE', 'seedFileTooLarge', 'Seed file exceeds 2 GiB'],
    ['TOO_MANY_SEARCH_DIRS', 'tooManySearchDirs', 'Too many search directories (max 50)'],
    ['INVALID_DELETE_TARGET', 'invalidDeleteTarget', 'Delete target was not in the most recent results'],
    ['FILE_IN_USE', 'fileInUse', 'FILE_IN_USE'],
    ['warning:SEARCH_DIR_PERMISSION_DENIED:/x.y', 'warning:searchDirPermissionDenied:/x.y', 'warning:SEARCH_DIR_PERMISSION_DENIED:/x.y'],
  ])('%s', (code, camel, shown) => {
    expect(camelCode(code)).toBe(camel);
    expect(findCopiesError(code)).toBe(shown);
  });

  test('an unknown text is cut to printable ASCII and 64 characters', () => {
    expect(findCopiesError('bad\u0001 name ✓ ' + 'x'.repeat(80))).toBe(('bad name  ' + 'x'.repeat(80)).slice(0, 64));
  });
});

describe('permanent-delete question', () => {
  test('up to eight paths, then the rest counted, a blank line and the hint', () => {
    const paths = Array.from({ length: 10 }, (_, i) => `/d/${i}`);
    const text = permanentDeleteText(paths, 'Permanently delete 10 file(s)?', 'HINT');
    expect(text.split('\n')).toEqual(['Permanently delete 10 file(s)?', ...paths.slice(0, 8), '… +2', '', 'HINT']);
    expect(permanentDeleteText(['/a'], 'Q', 'H')).toBe('Q\n/a\n\nH');
  });
});
