// Translation lookup, the language at start-up and the language setter.
//
// Keys are a namespace, a dot and the key inside it ("common.cancel"). The lookup takes the
// current language's text, else the English one, else the call's default text, else the key.
// Values are inserted unchanged: the page shows them only as React text, never as markup.

import i18n, { type InitOptions } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { invoke } from '../shell';
import { detectLanguage, isLanguage, LANGUAGE_CODES, type LanguageCode } from './languages';
import { buildResources } from './resources';

export { LANGUAGES, type LanguageCode } from './languages';

// The lookup chain: the current language, English, the call's default text, the key. Values
// go in unescaped (React shows them as text). An empty table text would show instead of
// falling back, so the translation check refuses empty texts.
export const LOOKUP_OPTIONS = {
  fallbackLng: 'en',
  supportedLngs: LANGUAGE_CODES,
  load: 'currentOnly',
  interpolation: { escapeValue: false },
  returnNull: false,
} as const satisfies InitOptions;

export async function setupTranslations(): Promise<typeof i18n> {
  const tables = buildResources();
  const resources = Object.fromEntries(
    Object.entries(tables).map(([code, tree]) => [code, { translation: tree }]),
  );
  // The page's <html lang> follows the language, from the start and at every switch: screen
  // readers choose their voice by it and the browser its glyph forms (Japanese, Chinese).
  i18n.on('languageChanged', markDocumentLanguage);
  await i18n.use(initReactI18next).init({ ...LOOKUP_OPTIONS, resources, lng: 'en' });
  markDocumentLanguage(i18n.language);
  return i18n;
}

export function markDocumentLanguage(code: string): void {
  if (typeof document !== 'undefined' && code) document.documentElement.lang = code;
}

async function switchTo(code: LanguageCode): Promise<void> {
  if (i18n.language !== code) await i18n.changeLanguage(code);
}

// The stored language if it is one of ours; otherwise the browser's, which is then stored.
// Failures end the selection silently: the current language stays.
export async function selectStartupLanguage(): Promise<void> {
  try {
    const stored = await invoke<string | null>('get_language');
    if (stored && isLanguage(stored)) {
      await switchTo(stored);
      return;
    }
    const preferred =
      typeof navigator !== 'undefined' && navigator.languages && navigator.languages.length > 0
        ? navigator.languages
        : typeof navigator !== 'undefined' && navigator.language
          ? [navigator.language]
          : [];
    const detected = detectLanguage(preferred);
    await switchTo(detected);
    await invoke('set_language', { lang: detected }).catch(() => {});
  } catch {
    // the selection ends; the current language stays
  }
}

// The Settings view's setter: switch at once, then store (a failed store is ignored).
export async function setLanguage(code: LanguageCode): Promise<void> {
  await switchTo(code);
  await invoke('set_language', { lang: code }).catch(() => {});
}

export function currentLanguage(): string {
  return i18n.language;
}

export default i18n;
