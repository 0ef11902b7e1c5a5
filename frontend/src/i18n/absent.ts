// Keys that the code looks up but that stay missing in every language on purpose: the lookup
// then shows the call's default text (or the key itself). Every other key the code uses exists
// in all seven languages.

export const KEPT_ABSENT: readonly string[] = [
  'encryptor.batchHint',
  'encryptor.browseFolder',
  'virtualDir.copyMd5',
  'cleanEngine.taskRunningInBackground',
  'ruleEngine.tag',
  'ruleEngine.tagPlaceholder',
];

// The placeholder names a text may use.
export const PLACEHOLDER_NAMES: readonly string[] = [
  'count', 'path', 'name', 'n', 'total', 'percent', 'max', 'detail', 'shown', 'skipped', 'size', 'message',
  'years', 'restored', 'failed', 'day', 'hotkey', 'imported', 'processed', 'errors', 'launcher', 'rules',
  'dirs', 'refs', 'version',
  'link', 'holder',
];

// Texts that read the same as English in other languages although they have three words or
// more: names, codes and units (key → why).
export const SAME_AS_ENGLISH: Record<string, string> = {};
