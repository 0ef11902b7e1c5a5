import { describe, expect, test } from 'vitest';
import { LANGUAGE_CODES } from '../../i18n/languages';
import { buildResources, type Tree } from '../../i18n/resources';
import { HELP_DESK, SECTIONS, WEB_SITE } from './sections';

const resources = buildResources();

function lookup(tree: Tree, key: string): string | undefined {
  let node: string | Tree | undefined = tree;
  for (const part of key.split('.')) node = typeof node === 'object' ? node[part] : undefined;
  return typeof node === 'string' ? node : undefined;
}

describe('help sections', () => {
  test('nine sections, 45 questions, each question and answer in all seven languages', () => {
    expect(SECTIONS).toHaveLength(9);
    expect(SECTIONS.reduce((n, s) => n + s.questions.length, 0)).toBe(45);
    const missing: string[] = [];
    for (const code of LANGUAGE_CODES) {
      for (const s of SECTIONS) {
        for (const key of [s.titleKey, ...s.questions.flatMap((q) => [q.q, q.a])]) {
          if (!lookup(resources[code], key)) missing.push(`${code}: ${key}`);
        }
      }
    }
    expect(missing).toEqual([]);
  });

  test('the contact addresses are ours and openable by the system', () => {
    expect(WEB_SITE).toMatch(/^https:\/\/\w/);
    expect(HELP_DESK).toMatch(/^mailto:\w/);
  });
});
