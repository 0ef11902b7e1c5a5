// Every key the code uses exists in all seven languages with the same placeholders, and no
// text is ever inserted into the page as markup.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';
import { KEPT_ABSENT } from './absent';
import { LANGUAGE_CODES } from './languages';
import { buildResources, type Tree } from './resources';

const srcDir = join(__dirname, '..');

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'locales') out.push(...sourceFiles(path));
    } else if (/\.(ts|tsx)$/.test(name) && !/\.test\.ts$/.test(name)) {
      out.push(path);
    }
  }
  return out;
}

function flatten(tree: Tree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [key, value] of Object.entries(tree)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out.set(full, value);
    else flatten(value, full, out);
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();
}

const resources = buildResources();
const flat = Object.fromEntries(LANGUAGE_CODES.map((code) => [code, flatten(resources[code])]));
const namespaces = new Set(Object.keys(resources.en));
const files = sourceFiles(srcDir);

// Keys are looked up as literals (t('common.cancel')) or kept in tables (labelKey:
// 'settings.themeLight'): every string literal that starts with a namespace and a dot.
function usedKeys(): Map<string, string> {
  const used = new Map<string, string>();
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/(['"`])([a-z][a-zA-Z0-9]*\.[a-zA-Z0-9_.]*[a-zA-Z0-9_])\1/g)) {
      const key = m[2];
      if (namespaces.has(key.split('.')[0])) used.set(key, relative(srcDir, file));
    }
  }
  return used;
}

describe('translations', () => {
  test('every used key exists in all seven languages, save those kept absent', () => {
    const missing: string[] = [];
    for (const [key, file] of usedKeys()) {
      const absent = KEPT_ABSENT[key];
      for (const code of LANGUAGE_CODES) {
        if (absent === 'all' || absent?.includes(code)) continue;
        if (!flat[code].has(key)) missing.push(`${code}: ${key} (${file})`);
      }
    }
    expect(missing).toEqual([]);
  });

  test('every language names the same placeholders as English', () => {
    const mismatched: string[] = [];
    for (const code of LANGUAGE_CODES) {
      for (const [key, text] of flat[code]) {
        const english = flat.en.get(key);
        if (english === undefined) continue;
        if (placeholders(text).join() !== placeholders(english).join()) {
          mismatched.push(`${code}: ${key} has {${placeholders(text)}} but English {${placeholders(english)}}`);
        }
      }
    }
    expect(mismatched).toEqual([]);
  });

  test('no plural forms: a text reads the same for every count', () => {
    const plural = LANGUAGE_CODES.flatMap((code) =>
      [...flat[code].keys()].filter((k) => /_(zero|one|two|few|many|other)$/.test(k)).map((k) => `${code}: ${k}`),
    );
    expect(plural).toEqual([]);
  });

  test('the code finds the keys it is checked against', () => {
    // Guards the scan itself: the frame's own lookups must be among the keys found.
    const used = usedKeys();
    for (const key of ['titleBar.minimize', 'app.taskInProgress', 'quickLauncher.title', 'settings.themeDarkRed']) {
      expect(used.has(key), key).toBe(true);
    }
  });
});

describe('page safety', () => {
  test('no source inserts markup from text', () => {
    const offenders = files.filter((file) =>
      /dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write\(/.test(
        readFileSync(file, 'utf8'),
      ),
    );
    expect(offenders.map((f) => relative(srcDir, f))).toEqual([]);
  });
});
