// Lookup of keys whose last part is data (a category label, a back-end stage or error code):
// such a part may hold "." or ":" or blanks ("Photos 2.0", "warning:SEARCH_DIR_PERMISSION_DENIED:/x"),
// which the ordinary lookup would read as separators. The fixed part (`base`: the organizer
// namespace, or the find-copies error table) is walked by its dots; the variable part is one plain key.

import i18n from 'i18next';

type Node = { [key: string]: unknown };

function tableOf(language: string, base: string | string[]): Node | undefined {
  let node: unknown = i18n.getResourceBundle?.(language, 'translation');
  for (const part of Array.isArray(base) ? base : base.split('.')) {
    if (!node || typeof node !== 'object') return undefined;
    node = Object.prototype.hasOwnProperty.call(node, part) ? (node as Node)[part] : undefined;
  }
  return node && typeof node === 'object' ? (node as Node) : undefined;
}

// The text of `base` (a key or its parts) + "." + `key` in the current language, else in English, else undefined.
export function plainText(base: string | string[], key: string, language: string = i18n.language): string | undefined {
  for (const code of [language, 'en']) {
    const table = tableOf(code, base);
    if (table && Object.prototype.hasOwnProperty.call(table, key)) {
      const value = table[key];
      if (typeof value === 'string') return value;
    }
  }
  return undefined;
}
