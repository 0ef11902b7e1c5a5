// The translation tables: every file src/locales/<language>/<namespace>.ts is one namespace of
// one language, collected here at build time.

import { LANGUAGE_CODES, type LanguageCode } from './languages';

export type Tree = { [key: string]: string | Tree };

const files = import.meta.glob<{ default: Tree }>('../locales/*/*.ts', { eager: true });

export function buildResources(): Record<LanguageCode, Tree> {
  const out = Object.fromEntries(LANGUAGE_CODES.map((code) => [code, {} as Tree])) as Record<LanguageCode, Tree>;
  for (const [path, module] of Object.entries(files)) {
    const m = /\/locales\/([^/]+)\/([^/]+)\.ts$/.exec(path);
    if (!m) continue;
    const [, language, namespace] = m;
    if (!(language in out)) throw new Error(`translations for an unknown language: ${path}`);
    out[language as LanguageCode][namespace] = module.default;
  }
  return out;
}
