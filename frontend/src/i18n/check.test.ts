// The translation check fed small doctored tables and sources: each fault is found and named by
// its language and key (or its file and line).

import { describe, expect, test } from 'vitest';
import { checkTranslations, problemText, type CheckInput, type Tree } from './check';

const LANGS = ['en', 'ja', 'de'] as const;

function fixture(): CheckInput {
  const tables: Record<string, Tree> = {
    en: {
      demo: {
        hello: 'Hello {{name}}',
        label: 'Open the folder now',
        stage_done: 'Done',
        unit: 'MB per second',
        nested: { deep: 'Deep text' },
      },
    },
    ja: {
      demo: {
        hello: 'こんにちは {{ name }}',
        label: 'フォルダーを今すぐ開く',
        stage_done: '完了',
        unit: 'MB per second',
        nested: { deep: '深いテキスト' },
      },
    },
    de: {
      demo: {
        hello: 'Hallo {{name}}',
        label: 'Ordner jetzt öffnen',
        stage_done: 'Fertig',
        unit: 'MB pro Sekunde',
        nested: { deep: 'Tiefer Text' },
      },
    },
  };
  return {
    tables,
    languages: LANGS,
    sources: [
      {
        path: 'views/demo.tsx',
        text: [
          "// t('demo.gone') in a comment is no use",
          "const LABELS = [k('demo.label'), k('demo.nested.deep')];",
          "export const View = () => <p title={t('demo.unit')}>{t('demo.hello', { name })}</p>;",
          'const stage = (s: string) => t(`demo.stage_${s}`);',
        ].join('\n'),
      },
    ],
    runtime: [{ pattern: 'demo.stage_{stage}', values: ['done'] }],
    absent: ['demo.keptAbsent'],
    sameAsEnglish: ['demo.unit'],
    placeholderNames: ['name', 'count'],
  };
}

type Doctor = (input: CheckInput) => void;
const table = (input: CheckInput, code: string) => input.tables[code].demo as Tree;

describe('translation check', () => {
  test('the sound fixture passes: blanks inside braces, allowed copies and keys in comments are no faults', () => {
    expect(checkTranslations(fixture()).map(problemText)).toEqual([]);
  });

  const faults: [string, Doctor, { rule: string; language?: string; key: string }][] = [
    ['a used key missing in one language', (i) => delete table(i, 'de').hello, { rule: 'missing', language: 'de', key: 'demo.hello' }],
    [
      'a key held in data missing below a nested group',
      (i) => delete (table(i, 'ja').nested as Tree).deep,
      { rule: 'missing', language: 'ja', key: 'demo.nested.deep' },
    ],
    ['a renamed placeholder', (i) => (table(i, 'ja').hello = 'こんにちは {{user}}'), { rule: 'placeholders', language: 'ja', key: 'demo.hello' }],
    ['a dropped placeholder', (i) => (table(i, 'de').hello = 'Hallo'), { rule: 'placeholders', language: 'de', key: 'demo.hello' }],
    [
      'a run-time value without its key',
      (i) => (i.runtime = [{ pattern: 'demo.stage_{stage}', values: ['done', 'hashing'] }]),
      { rule: 'missing', language: 'en', key: 'demo.stage_hashing' },
    ],
    ['an entry for a key kept absent', (i) => (table(i, 'de').keptAbsent = 'Stichwort'), { rule: 'kept-absent', language: 'de', key: 'demo.keptAbsent' }],
    ['a plural key', (i) => (table(i, 'ja').files_one = '{{count}} 件'), { rule: 'plural', language: 'ja', key: 'demo.files_one' }],
    ['an empty value', (i) => (table(i, 'de').label = ''), { rule: 'empty', language: 'de', key: 'demo.label' }],
    ['a value of blanks', (i) => (table(i, 'ja').label = '  '), { rule: 'empty', language: 'ja', key: 'demo.label' }],
    ['markup in a value', (i) => (table(i, 'de').label = 'Ordner <b>jetzt</b> öffnen'), { rule: 'markup', language: 'de', key: 'demo.label' }],
    ['a self-closing tag', (i) => (table(i, 'ja').label = 'フォルダー<br/>開く'), { rule: 'markup', language: 'ja', key: 'demo.label' }],
    ['an English sentence copied', (i) => (table(i, 'de').label = 'Open the folder now'), { rule: 'copied-english', language: 'de', key: 'demo.label' }],
    ['a placeholder outside the known names', (i) => {
      table(i, 'en').hello = 'Hello {{who}}';
      table(i, 'ja').hello = 'こんにちは {{who}}';
      table(i, 'de').hello = 'Hallo {{who}}';
    }, { rule: 'placeholder-name', language: 'en', key: 'demo.hello' }],
    ['a list where a text belongs', (i) => ((table(i, 'de') as Record<string, unknown>).label = ['a', 'b']), { rule: 'not-text', language: 'de', key: 'demo.label' }],
  ];

  test.each(faults)('%s', (_, doctor, expected) => {
    const input = fixture();
    doctor(input);
    const problems = checkTranslations(input);
    expect(problems).toContainEqual(expect.objectContaining(expected));
    const text = problems.map(problemText).join('\n');
    expect(text).toContain(expected.key);
    if (expected.language) expect(text).toContain(`${expected.language}: ${expected.key}`);
  });

  test('a key missing everywhere is reported for each language', () => {
    const input = fixture();
    input.sources = [...input.sources, { path: 'views/other.tsx', text: "t('demo.notThere')" }];
    const missing = checkTranslations(input).filter((p) => p.key === 'demo.notThere');
    expect(missing.map((p) => p.language)).toEqual([...LANGS]);
    expect(missing[0].where).toBe('views/other.tsx:1');
  });

  test('a lookup in a namespace no table has is missing', () => {
    const input = fixture();
    input.sources = [...input.sources, { path: 'views/other.tsx', text: "t('dmeo.hello')" }];
    expect(checkTranslations(input)).toContainEqual(expect.objectContaining({ rule: 'missing', language: 'en', key: 'dmeo.hello' }));
  });

  test('a used key kept absent is not asked for', () => {
    const input = fixture();
    input.sources = [...input.sources, { path: 'views/other.tsx', text: "t('demo.keptAbsent', { defaultValue: 'Tag' })" }];
    expect(checkTranslations(input)).toEqual([]);
  });

  test('short texts and allowed ones may equal English; a longer copy fails in every language it is in', () => {
    const input = fixture();
    for (const code of ['ja', 'de']) table(input, code).stage_done = 'Done';
    expect(checkTranslations(input)).toEqual([]);
    for (const code of ['ja', 'de']) table(input, code).nested = { deep: 'Deep text' };
    expect(checkTranslations(input)).toEqual([]);
    table(input, 'en').nested = { deep: 'A deep text' };
    for (const code of ['ja', 'de']) table(input, code).nested = { deep: 'A deep text' };
    expect(checkTranslations(input).map((p) => `${p.rule} ${p.language}`)).toEqual(['copied-english ja', 'copied-english de']);
  });

  test.each([
    ['a key kept in data without its marker', "const TABS = [['a', 'demo.label']];", 'bare-key'],
    ['a key glued from parts outside the run-time table', 'const x = t(`demo.kind_${kind}`);', 'glued-key'],
    ['a key glued by concatenation', "const x = t('demo.kind_' + kind);", 'glued-key'],
    ['a run-time lookup of another table', "plainText('demo', 'kind_' + kind)", 'glued-key'],
  ])('%s is refused with its file and line', (_, line, rule) => {
    const input = fixture();
    input.sources = [...input.sources, { path: 'views/other.tsx', text: `\n${line}` }];
    expect(checkTranslations(input)).toContainEqual(expect.objectContaining({ rule, where: 'views/other.tsx:2' }));
  });

  test('glued keys of the run-time table and its plain lookups pass', () => {
    const input = fixture();
    input.sources = [
      ...input.sources,
      { path: 'views/other.tsx', text: "const a = t('demo.stage_' + s);\nconst b = plainText('demo', 'stage_' + s);\nconst c = plainText(['demo'], 'stage_' + s);" },
    ];
    expect(checkTranslations(input)).toEqual([]);
  });
});
