// Keys built at run time from data: the pattern, the values that occur (the back-end's stage
// names and error codes, the organizer's category ids and options, entry and action types) and
// how a value becomes the key's last part. Every expansion must exist in all seven languages; a
// value outside these lists shows raw, by design. Presets and label maps are not here: they hold
// their keys whole behind k().

export interface RuntimePattern {
  // The key with one "{…}" where the value goes, e.g. "encryptor.stage_{stage}".
  pattern: string;
  values: readonly string[];
  // The value as it appears in the key; the value unchanged when absent.
  part?: (value: string) => string;
}

// "copy" → "Copy"
export const capitalFirst = (v: string) => (v === '' ? v : v[0].toUpperCase() + v.slice(1));
// "SEED_FILE_NOT_FOUND" → "seedFileNotFound"
export const camelFromCode = (v: string) =>
  v
    .toLowerCase()
    .split('_')
    .map((p, i) => (i === 0 ? p : p.charAt(0).toUpperCase() + p.slice(1)))
    .join('');
// "year-month-day" → "yearMonthDay"
export const camelFromDashes = (v: string) => v.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());

export function expandPattern(p: RuntimePattern): string[] {
  return p.values.map((v) => p.pattern.replace(/\{[^}]*\}/, (p.part ?? ((x: string) => x))(v)));
}

// The fixed part of a pattern before its "{…}": a key glued in the code must start with one of these.
export function patternPrefix(p: RuntimePattern): string {
  return p.pattern.slice(0, p.pattern.indexOf('{'));
}

export const ORGANIZER_CATEGORIES = [
  'images', 'videos', 'audio', 'archives', 'documents', 'code', 'executables', 'data', 'fonts', '3d', 'others',
  'small', 'medium', 'large', 'sensitive', 'all',
] as const;

// The junk cleaner's categories, as junk_scan names them.
export const JUNK_CATEGORIES = [
  'system_temp', 'package_cache', 'crash_dumps', 'os_metadata', 'browser_cache', 'app_cache', 'thumbnails', 'logs',
  'dev_artifacts',
] as const;

// Find-copies codes that have no text and show as the code itself.
export const RAW_FIND_COPIES_CODES = ['TASK_JOIN_FAILED', 'FILE_NOT_FOUND', 'FILE_IN_USE', 'TRASH_FAILED', 'PATH_CHANGED', 'DELETE_FAILED'] as const;

// The find-copies codes that have a text of their own; every other code is shown as it came.
export const FIND_COPIES_CODES: readonly string[] = [
  'SEED_FILE_NOT_FOUND', 'SEED_FILE_NOT_REGULAR', 'SEED_FILE_TOO_LARGE', 'SEED_FILE_READ_FAILED',
  'SEED_FILE_CANONICALIZATION_FAILED', 'SEARCH_DIR_NOT_FOUND', 'SEARCH_DIR_NOT_DIRECTORY',
  'SEARCH_DIR_PERMISSION_DENIED', 'TOO_MANY_SEARCH_DIRS', 'INVALID_SIMILARITY_THRESHOLD',
  'INVALID_DELETE_TARGET', 'DELETE_PERMISSION_DENIED', 'SEED_DELETION_FORBIDDEN', 'SCAN_CANCELLED',
];

export const RUNTIME_KEYS: RuntimePattern[] = [
  { pattern: 'fileOrganizer.category_{id}', values: ORGANIZER_CATEGORIES },
  {
    pattern: 'fileOrganizer.conflict_{strategy}',
    values: ['rename', 'skip', 'overwrite', 'keep-newer'],
    part: (v) => v.replace(/-/g, '_'),
  },
  { pattern: 'fileOrganizer.stage_{stage}', values: ['moving', 'done'] },
  {
    pattern: 'fileOrganizer.dateGranularity.{granularity}',
    values: ['year', 'year-month', 'year-month-day', 'year-quarter'],
    part: camelFromDashes,
  },
  { pattern: 'quickLauncher.type{Type}', values: ['file', 'program', 'command', 'url'], part: capitalFirst },
  { pattern: 'ruleEngine.action{Action}', values: ['copy', 'move', 'delete'], part: capitalFirst },
  {
    pattern: 'diskGuard.findCopies.error.{code}',
    values: FIND_COPIES_CODES,
    part: camelFromCode,
  },
  { pattern: 'diskGuard.stage_{stage}', values: ['collecting', 'hashing', 'deleting', 'migrating', 'done'] },
  { pattern: 'diskGuard.findCopies.stage_{stage}', values: ['collecting', 'hashing', 'done'] },
  { pattern: 'encryptor.stage_{stage}', values: ['packing', 'encrypting', 'erasing', 'decrypting', 'done'] },
  { pattern: 'cleanEngine.stage_{stage}', values: ['deleting', 'done'] },
  { pattern: 'cleanEngine.junkCat.{id}', values: JUNK_CATEGORIES },
];
