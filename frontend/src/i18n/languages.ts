// The seven languages, in the order of the language picker, and the choice of one from the
// browser's preferred languages.

export const LANGUAGES = [
  { code: 'en', label: 'English' },
  { code: 'ja', label: '日本語' },
  { code: 'de', label: 'Deutsch' },
  { code: 'fr', label: 'Français' },
  { code: 'pt', label: 'Português' },
  { code: 'es', label: 'Español' },
  { code: 'zh-CN', label: '简体中文' },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];

export const LANGUAGE_CODES: LanguageCode[] = LANGUAGES.map((l) => l.code);

export function isLanguage(code: unknown): code is LanguageCode {
  return typeof code === 'string' && (LANGUAGE_CODES as string[]).includes(code);
}

// Entry prefixes in the order they are tried on each entry.
const PREFIXES: [string, LanguageCode][] = [
  ['zh', 'zh-CN'],
  ['ja', 'ja'],
  ['de', 'de'],
  ['fr', 'fr'],
  ['pt', 'pt'],
  ['es', 'es'],
  ['en', 'en'],
];

// The first preferred language we have (every Chinese variant is zh-CN); English otherwise.
export function detectLanguage(preferred: readonly string[]): LanguageCode {
  for (const entry of preferred) {
    const lower = String(entry).toLowerCase();
    for (const [prefix, code] of PREFIXES) {
      if (lower.startsWith(prefix)) return code;
    }
  }
  return 'en';
}
