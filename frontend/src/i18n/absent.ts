// Keys that the code looks up but that stay missing on purpose, with the languages that lack
// them ('all' for every language): the lookup shows the English text, then the call's default
// text, then the key itself. Every other key the code uses exists in all seven languages.

import type { LanguageCode } from './languages';

export const KEPT_ABSENT: Record<string, LanguageCode[] | 'all'> = {
  'encryptor.batchHint': 'all',
  'encryptor.browseFolder': 'all',
  'virtualDir.copyMd5': 'all',
  'ruleEngine.tag': 'all',
  'ruleEngine.tagPlaceholder': 'all',
};
