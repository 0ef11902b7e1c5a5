// The translation check on the real tables and sources, the run-time key table against the
// back-end's own stage names and codes, and no text ever inserted into the page as markup.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';
import { KEPT_ABSENT, PLACEHOLDER_NAMES, SAME_AS_ENGLISH } from './absent';
import { checkTranslations, problemText, scanSources, type SourceFile } from './check';
import { LANGUAGE_CODES } from './languages';
import { buildResources } from './resources';
import { RAW_FIND_COPIES_CODES, RUNTIME_KEYS } from './runtime';

const srcDir = join(__dirname, '..');
const modulesDir = join(__dirname, '..', '..', '..', 'src', 'modules');

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'locales') out.push(...sourceFiles(path));
    } else if (/\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name)) {
      out.push(path);
    }
  }
  return out;
}

// The check's own files name keys as data (the kept-absent list) and are left out of the scan.
const files = sourceFiles(srcDir).filter((f) => !/[\\/]i18n[\\/](absent|check|runtime|keys)\.ts$/.test(f));
const sources: SourceFile[] = files.map((f) => ({ path: relative(srcDir, f), text: readFileSync(f, 'utf8') }));
const tables = buildResources();

describe('translations', () => {
  test('the tables and the sources pass the check', () => {
    const problems = checkTranslations({
      tables,
      languages: LANGUAGE_CODES,
      sources,
      runtime: RUNTIME_KEYS,
      absent: KEPT_ABSENT,
      sameAsEnglish: Object.keys(SAME_AS_ENGLISH),
      placeholderNames: PLACEHOLDER_NAMES,
    });
    expect(problems.map(problemText)).toEqual([]);
  });

  test('the scan finds the keys it is checked against', () => {
    // Guards the scan itself: lookups of the frame and keys held in data must be among those found.
    const { used } = scanSources(sources, new Set(Object.keys(tables.en)), RUNTIME_KEYS);
    for (const key of ['titleBar.minimize', 'app.taskInProgress', 'quickLauncher.title', 'settings.themeDarkRed', 'ruleEngine.schedule5min', 'help.launcher.q1']) {
      expect(used.has(key), key).toBe(true);
    }
  });
});

// The constants of a back-end module's messages.h: name → value.
function backEndTexts(module: string): Map<string, string> {
  const text = readFileSync(join(modulesDir, module, 'messages.h'), 'utf8');
  return new Map([...text.matchAll(/constexpr std::string_view (k\w+) = "([^"]*)";/g)].map((m) => [m[1], m[2]]));
}

function stagesOf(module: string): string[] {
  return [...backEndTexts(module)].filter(([name, value]) => name.startsWith('kStage') && !value.includes('{')).map(([, v]) => v);
}

function runtimeValues(pattern: string): readonly string[] {
  const p = RUNTIME_KEYS.find((r) => r.pattern === pattern);
  if (!p) throw new Error(`no run-time pattern ${pattern}`);
  return p.values;
}

// The text of one key in one language.
function textOf(language: string, key: string): string {
  let node: unknown = (tables as Record<string, unknown>)[language];
  for (const part of key.split('.')) node = (node as Record<string, unknown> | undefined)?.[part];
  return typeof node === 'string' ? node : '';
}

describe('texts that name or stand for something else', () => {
  // A hint that tells which button to press names it by its own label, in every language.
  test.each([
    ['cleanEngine.beforeScanHint', 'cleanEngine.scan'],
    ['cleanEngine.beforeScanDirHint', 'cleanEngine.scanEmptyDirs'],
    ['cleanEngine.beforeScanJunkHint', 'cleanEngine.scanJunk'],
  ])('%s names %s', (hint, control) => {
    for (const language of LANGUAGE_CODES) {
      const label = textOf(language, control);
      expect(label, `${language}: ${control}`).not.toBe('');
      expect(textOf(language, hint), `${language}: ${hint}`).toContain(label);
    }
  });

  // A status word is never left in English: each language has its own.
  test.each(['diskGuard.healthGood', 'diskGuard.healthWarning', 'diskGuard.healthCritical', 'diskGuard.healthUnknown', 'ruleEngine.stopped'])('%s is translated', (key) => {
    for (const language of LANGUAGE_CODES.filter((l) => l !== 'en')) {
      expect(textOf(language, key), `${language}: ${key}`).not.toBe(textOf('en', key));
    }
  });
});

describe('run-time keys cover what the back-end sends', () => {
  test.each([
    ['file_organizer', 'fileOrganizer.stage_{stage}'],
    ['encryptor', 'encryptor.stage_{stage}'],
    ['disk_guard', 'diskGuard.stage_{stage}'],
    ['find_copies', 'diskGuard.findCopies.stage_{stage}'],
    ['clean_engine', 'cleanEngine.stage_{stage}'],
    ['junk_cleaner', 'cleanEngine.stage_{stage}'],
  ])('the stages of %s under %s', (module, pattern) => {
    const stages = stagesOf(module);
    expect(stages.length).toBeGreaterThan(0);
    expect([...runtimeValues(pattern)].sort()).toEqual(expect.arrayContaining(stages));
  });

  test('the junk categories are those of the junk cleaner, in its order', () => {
    const table = readFileSync(join(modulesDir, 'junk_cleaner', 'categories.cpp'), 'utf8');
    const ids = [...table.matchAll(/\{"(\w+)",\s*JunkKind::/g)].map((m) => m[1]);
    expect(ids).toEqual([...runtimeValues('cleanEngine.junkCat.{id}')]);
  });

  test('every find-copies error code has its text or is one of those shown raw', () => {
    const codes = [...backEndTexts('find_copies').values()].filter((v) => /^[A-Z][A-Z_]+$/.test(v));
    expect(codes.length).toBeGreaterThan(10);
    const known = [...runtimeValues('diskGuard.findCopies.error.{code}'), ...RAW_FIND_COPIES_CODES];
    expect(known.sort()).toEqual([...new Set(codes)].sort());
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
