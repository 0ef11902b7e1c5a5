// The translation check: given the tables of every language, the front-end's sources and the
// run-time key table, every problem found, each naming its language and key (or its file and
// line). The tree test runs it on the real tables and sources; its own tests on doctored ones.

import { expandPattern, patternPrefix, type RuntimePattern } from './runtime';

export type Tree = { [key: string]: string | Tree };

export interface SourceFile {
  path: string;
  text: string;
}

export interface CheckInput {
  tables: Record<string, Tree>;
  // The languages to check, English among them.
  languages: readonly string[];
  sources: readonly SourceFile[];
  runtime: readonly RuntimePattern[];
  // Keys kept absent in every language: their call defaults show.
  absent: readonly string[];
  // Keys whose text may equal the English one although it has three words or more.
  sameAsEnglish: readonly string[];
  // The placeholder names a text may use.
  placeholderNames: readonly string[];
}

export type Rule =
  | 'missing'
  | 'bare-key'
  | 'glued-key'
  | 'kept-absent'
  | 'placeholders'
  | 'placeholder-name'
  | 'plural'
  | 'empty'
  | 'markup'
  | 'copied-english'
  | 'not-text';

export interface Problem {
  rule: Rule;
  language?: string;
  key?: string;
  where?: string;
  detail: string;
}

export function problemText(p: Problem): string {
  const who = [p.language, p.key].filter(Boolean).join(': ');
  return `[${p.rule}] ${who}${p.where ? ` (${p.where})` : ''}: ${p.detail}`;
}

export function flatten(tree: Tree, prefix = '', out = new Map<string, unknown>()): Map<string, unknown> {
  for (const [key, value] of Object.entries(tree)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) flatten(value as Tree, full, out);
    else out.set(full, value);
  }
  return out;
}

// The names between double braces, blanks inside the braces ignored, as a sorted set.
export function placeholderSet(text: string): string[] {
  return [...new Set([...text.matchAll(/\{\{\s*([^{}\s]+)\s*\}\}/g)].map((m) => m[1]))].sort();
}

const PLURAL = /_(zero|one|two|few|many|other)$/;
// An element tag: "<b>", "</div>", "<br/>", "<a href=…>"; "a < b" and "<=" are no tags.
const TAG = /<\/?[A-Za-z][A-Za-z0-9-]*(\s[^<>]*)?\/?>/;

// Words of a text: runs without blanks that hold a letter ("{{count}}" and "—" are none).
function wordCount(text: string): number {
  return text
    .replace(/\{\{[^}]*\}\}/g, ' ')
    .split(/\s+/)
    .filter((w) => /\p{L}/u.test(w)).length;
}

// The source with its comments blanked (line numbers kept): keys named in comments are no use.
export function withoutComments(text: string): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === '/' && next === '/') {
      while (i < text.length && text[i] !== '\n') i++;
    } else if (c === '/' && next === '*') {
      i += 2;
      while (i < text.length && !(text[i] === '*' && text[i + 1] === '/')) {
        if (text[i] === '\n') out += '\n';
        i++;
      }
      i += 2;
    } else if (c === "'" || c === '"' || c === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== c && !(c !== '`' && text[j] === '\n')) j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j + 1;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

function lineOf(text: string, index: number): number {
  let n = 1;
  for (let i = 0; i < index; i++) if (text.charCodeAt(i) === 10) n++;
  return n;
}

interface Scan {
  used: Map<string, string>;
  problems: Problem[];
}

// Keys the sources use: the first argument of t('…') and every k('…'); any other literal shaped
// like a key is a problem (the check could not tell where it goes), and so is a key glued from
// parts unless its fixed part is one of the run-time patterns.
export function scanSources(sources: readonly SourceFile[], namespaces: Set<string>, runtime: readonly RuntimePattern[]): Scan {
  const used = new Map<string, string>();
  const problems: Problem[] = [];
  const prefixes = new Set(runtime.map(patternPrefix));
  const ns = [...namespaces].map((n) => n.replace(/[^A-Za-z0-9]/g, '')).join('|');
  if (ns === '') return { used, problems };
  const literal = new RegExp(`(['"\`])((?:${ns})\\.[A-Za-z0-9_.]*[A-Za-z0-9_])\\1`, 'g');
  const glued = new RegExp(`(?:\`((?:${ns})\\.[A-Za-z0-9_.]*)\\$\\{|(['"])((?:${ns})\\.[A-Za-z0-9_.]*)\\2\\s*\\+)`, 'g');
  const plain = /plainText\(\s*(['"][^'"]*['"]|\[[^\]]*\])\s*,\s*(?:(['"])([^'"]*)\2\s*\+|(?!['"]))/g;
  for (const file of sources) {
    const text = withoutComments(file.text);
    for (const m of text.matchAll(literal)) {
      const key = m[2];
      if (/^\s*\+/.test(text.slice(m.index + m[0].length))) continue; // the fixed part of a glued key, below
      const where = `${file.path}:${lineOf(text, m.index)}`;
      const before = text.slice(Math.max(0, m.index - 40), m.index);
      if (/(?:^|[^\w$.])(?:t|k)\(\s*$|\bi18n\.t\(\s*$/.test(before)) {
        if (!used.has(key)) used.set(key, where);
      } else {
        problems.push({ rule: 'bare-key', key, where, detail: "a key outside t('…') or k('…')" });
      }
    }
    // A lookup of a namespace no table has (a misspelt one) is a used key like any other.
    for (const m of text.matchAll(/(?:^|[^\w$.]|\bi18n\.)[tk]\(\s*(['"`])([A-Za-z]\w*\.[\w.]*\w)\1/g)) {
      const key = m[2];
      if (!namespaces.has(key.split('.')[0]) && !used.has(key)) used.set(key, `${file.path}:${lineOf(text, m.index)}`);
    }
    const glue = (prefix: string, index: number) => {
      if (!prefixes.has(prefix)) {
        problems.push({
          rule: 'glued-key',
          key: `${prefix}…`,
          where: `${file.path}:${lineOf(text, index)}`,
          detail: 'a key glued from parts that is not in the run-time key table',
        });
      }
    };
    for (const m of text.matchAll(glued)) glue(m[1] ?? m[3], m.index);
    for (const m of text.matchAll(plain)) {
      const base = [...m[1].matchAll(/['"]([^'"]*)['"]/g)].map((b) => b[1]).join('.');
      glue(`${base}.${m[3] ?? ''}`, m.index);
    }
  }
  return { used, problems };
}

export function checkTranslations(input: CheckInput): Problem[] {
  const problems: Problem[] = [];
  const flat = new Map(input.languages.map((code) => [code, flatten(input.tables[code] ?? {})]));
  const english = flat.get('en') ?? new Map<string, unknown>();
  const namespaces = new Set(input.languages.flatMap((code) => Object.keys(input.tables[code] ?? {})));
  const absent = new Set(input.absent);
  const same = new Set(input.sameAsEnglish);
  const names = new Set(input.placeholderNames);

  const scan = scanSources(input.sources, namespaces, input.runtime);
  problems.push(...scan.problems);
  const used = new Map(scan.used);
  for (const p of input.runtime) for (const key of expandPattern(p)) if (!used.has(key)) used.set(key, `run-time ${p.pattern}`);

  for (const [key, where] of used) {
    if (absent.has(key)) continue;
    for (const code of input.languages) {
      if (!flat.get(code)!.has(key)) problems.push({ rule: 'missing', language: code, key, where, detail: 'used but missing' });
    }
  }

  for (const code of input.languages) {
    for (const [key, value] of flat.get(code)!) {
      const p = (rule: Rule, detail: string) => problems.push({ rule, language: code, key, detail });
      if (absent.has(key)) p('kept-absent', 'kept absent in every language, so that its call default shows');
      if (PLURAL.test(key)) p('plural', 'a plural form: a text reads the same for every count');
      if (typeof value !== 'string') {
        p('not-text', `a ${Array.isArray(value) ? 'list' : typeof value} where a text belongs`);
        continue;
      }
      if (value.trim() === '') p('empty', 'an empty text (it would show instead of the fallback)');
      if (TAG.test(value)) p('markup', `markup in the text: ${TAG.exec(value)![0]}`);
      for (const name of placeholderSet(value)) if (!names.has(name)) p('placeholder-name', `unknown placeholder {{${name}}}`);
      const en = english.get(key);
      if (code !== 'en' && typeof en === 'string') {
        const mine = placeholderSet(value).join(', ');
        const theirs = placeholderSet(en).join(', ');
        if (mine !== theirs) p('placeholders', `placeholders {${mine}} where English has {${theirs}}`);
        if (value.trim() === en.trim() && wordCount(en) >= 3 && !same.has(key)) p('copied-english', `the English text copied: "${en}"`);
      }
    }
  }
  return problems;
}
