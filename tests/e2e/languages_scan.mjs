// The walk of the language page tests: a program whose data folder holds one record of each kind
// (a scheduled launcher entry, a rule, a virtual folder with a reference and a link, log rows),
// the language picked in the Settings view without a reload, then every sidebar view, every tab
// and the dialogs reachable without a running task, each read once its first answers are in. A
// reading is every text node and every title, placeholder and aria-label; it fails on a real
// translation key, and in Japanese and Chinese on two English words in a row.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run, sleep, until } from './program.mjs';
import { open, cleanups } from './page_session.mjs';

const frontend = new URL('../../frontend/src/', import.meta.url).pathname;

// The tables of every language, read from their sources (plain object literals).
function readTables() {
  const tables = {};
  const dir = join(frontend, 'locales');
  for (const code of readdirSync(dir)) {
    tables[code] = {};
    for (const file of readdirSync(join(dir, code))) {
      const text = readFileSync(join(dir, code, file), 'utf8').replace(/^\s*export default\s*/m, '').replace(/;\s*$/, '');
      tables[code][file.replace(/\.ts$/, '')] = new Function(`return (${text});`)();
    }
  }
  return tables;
}

function flatten(tree, prefix = '', out = new Map()) {
  for (const [key, value] of Object.entries(tree)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (value && typeof value === 'object') flatten(value, full, out);
    else out.set(full, value);
  }
  return out;
}

export const tables = readTables();
const flat = Object.fromEntries(Object.entries(tables).map(([code, tree]) => [code, flatten(tree)]));
const keptAbsent = [...readFileSync(join(frontend, 'i18n', 'absent.ts'), 'utf8').split('KEPT_ABSENT')[1].split('];')[0].matchAll(/'([\w.]+)'/g)].map((m) => m[1]);
// The keys the sources look up or hold behind k('…'), so that one missing from every table
// still counts when it shows.
function sourceKeys(dir, out = new Set()) {
  for (const name of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, name.name);
    if (name.isDirectory()) {
      if (name.name !== 'locales') sourceKeys(path, out);
    } else if (/\.tsx?$/.test(name.name) && !/\.test\.tsx?$/.test(name.name)) {
      for (const m of readFileSync(path, 'utf8').matchAll(/(?:^|[^\w$.]|\bi18n\.)[tk]\(\s*(['"`])([A-Za-z]\w*\.[\w.]*\w)\1/g)) out.add(m[2]);
    }
  }
  return out;
}

// Every real key: those of any table, those the sources use and those kept absent on purpose.
export const realKeys = new Set([...Object.values(flat).flatMap((m) => [...m.keys()]), ...sourceKeys(frontend), ...keptAbsent]);
export const text = (code, key) => flat[code].get(key);

// English the Parts keep in every language, and what the fixture itself names.
const ENGLISH_DEFAULTS = [
  'Each file is encrypted individually as a .enc file. 📁 expands a folder into its files.',
  'Select folder — lists all files inside individually, each encrypted as a separate .enc file',
  'Copy MD5',
  'Tag',
  'optional',
  'Encrypt Folder',
];

// Two words of Latin letters in a row on one line (a word: letters only, with brackets and
// quotes around it; a comma, colon or semicolon after the first ends the run, as in a list of
// sample extensions).
function englishPair(value) {
  for (const line of value.split('\n')) {
    const words = line.split(/\s+/).map((w) => w.replace(/^[("'“‘«¿¡[（]+/, ''));
    for (let i = 0; i + 1 < words.length; i++) {
      const first = words[i].replace(/[)"'”’»\]）]+$/, '');
      const second = words[i + 1].replace(/[)"'”’»:;,.!?…\]）]+$/, '');
      if (/^[A-Za-z]{2,}$/.test(first) && /^[A-Za-z]{2,}$/.test(second)) return `${first} ${second}`;
    }
  }
  return null;
}

// What the page shows now: text nodes and the three attributes, with where each was found. The
// recovery panel's format table and script are the same in every language and left out.
async function readPage(page) {
  return page.evaluate(() => {
    const out = [];
    const fixed = (el) => el.closest('.enc-format, [data-testid="enc-script"]') !== null;
    const where = (el) => {
      const parts = [];
      for (let e = el; e && e !== document.body && parts.length < 3; e = e.parentElement) {
        const id = e.getAttribute('data-testid');
        parts.unshift(id ? `[${id}]` : e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : ''));
      }
      return parts.join(' > ');
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || ['SCRIPT', 'STYLE'].includes(el.tagName) || fixed(el)) continue;
      const value = n.nodeValue.trim();
      if (value) out.push({ value, where: where(el) });
    }
    for (const el of document.body.querySelectorAll('[title], [placeholder], [aria-label]')) {
      if (fixed(el)) continue;
      for (const name of ['title', 'placeholder', 'aria-label']) {
        const value = el.getAttribute(name);
        if (value && value.trim()) out.push({ value: value.trim(), where: `${where(el)} @${name}` });
      }
    }
    return out;
  });
}

// The findings of one reading: real keys anywhere, English pairs in ja and zh-CN outside the
// allow-list.
export function findings(readings, language, allowed) {
  const hits = [];
  for (const { value, where } of readings) {
    for (const m of value.matchAll(/[A-Za-z][\w]*(?:\.[\w]+)+/g)) {
      if (realKeys.has(m[0])) hits.push(`${language}: key ${m[0]} at ${where}`);
    }
    // English pairs count wherever a reader meets them: the text and the title, placeholder and
    // aria-label attributes (what a screen reader says).
    if (language === 'ja' || language === 'zh-CN') {
      if (ENGLISH_DEFAULTS.includes(value) || allowed.some((a) => value.includes(a))) continue;
      const pair = englishPair(value);
      if (pair) hits.push(`${language}: English "${pair}" in "${value.slice(0, 80)}" at ${where}`);
    }
  }
  return hits;
}

// What the page draws while it waits for an answer: the shared spinner and the launcher's loading row.
export const SPINNERS = '.ui-spinner, .ql-loading';

// Waits until nothing spins, then reads the page and keeps what it finds.
async function settle(page) {
  await until(async () => (await page.locator(SPINNERS).count()) === 0, 15000, 'the first answers').catch(() => {});
  await sleep(150);
}

function fixtures() {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-lang-'));
  const F = join(base, 'akten');
  for (const dir of [F, join(F, 'ablage'), join(base, 'ziel')]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(F, 'notiz.txt'), 'notiz');
  writeFileSync(join(F, 'ablage', 'b.txt'), 'b');
  writeFileSync(join(base, 'import.json'), '{}');
  cleanups.push(() => rmSync(base, { recursive: true, force: true }));
  return { base, F, T: join(base, 'ziel') };
}

async function seed(call, { F, T }) {
  const ok = (answer) => {
    assert.equal(answer.status, 200, JSON.stringify(answer.value));
    return answer.value;
  };
  ok(await call('launcher_add', {
    request: { name: 'notiz', path: join(F, 'notiz.txt'), entry_type: 'file', run_as_admin: false, schedule_secs: 0, schedule_time: 'W1-09:00', tag: 'arbeit' },
  }));
  ok(await call('rule_create', {
    request: {
      name: 'sicherung', watch_path: F, pattern: '*.txt', pattern_type: 'glob', action_type: 'copy', target_path: T, schedule_secs: 3600,
      schedule_time: '', tag: '', recursive: false, preserve_structure: false, exclude_dirs: '', conditions: '[]', condition_logic: 'and',
      skip_duplicates: false, preserve_timestamps: false,
    },
  }));
  const folder = ok(await call('vdir_create', { request: { name: 'projekt', parent_id: null } }));
  assert.ok(folder && folder.id, JSON.stringify(folder));
  ok(await call('vdir_add_file', { request: { vdir_id: '__root__', real_path: join(F, 'notiz.txt') } }));
  ok(await call('vdir_link_dir', { request: { vdir_id: '__root__', real_dir_path: join(F, 'ablage'), recursive: false, filter_glob: '', preserve_structure: false } }));
}

async function seedLog(dataDir) {
  const rows = [
    [100, 'encryptor', 'encrypt', 'a.txt', 1, null],
    [200, 'disk_guard', 'delete_duplicates', 'x', 0, 'denied'],
    [300, 'quick_launcher', 'launch', 'notiz', 1, null],
    [400, 'file_organizer', 'execute', 'y', 1, null],
  ];
  const values = rows
    .map(([ts, module, action, detail, success, error]) => `(${ts}, '${module}', '${action}', '${detail}', ${success}, ${error ? `'${error}'` : 'NULL'})`)
    .join(',');
  await run('sqlite3', ['-cmd', '.timeout 20000', join(dataDir, 'kestrav.db'), `INSERT INTO operation_logs (timestamp, module, action, detail, success, error_msg) VALUES ${values};`]);
}

// One program, seeded; the page starts in English.
export async function openSeeded() {
  const fx = fixtures();
  const session = await open({ languages: ['en-US'], timezoneId: 'Europe/Berlin', before: (call) => seed(call, fx) });
  await seedLog(session.dataDir);
  return { ...session, ...fx };
}

const LABELS = { en: 'English', ja: '日本語', de: 'Deutsch', fr: 'Français', pt: 'Português', es: 'Español', 'zh-CN': '简体中文' };

async function view(page, id, testId) {
  await page.locator(`button[data-view="${id}"]`).click();
  await page.locator(`[data-testid="${testId}"]`).waitFor();
}

// Picks the language in the Settings view and walks everything; answers the findings.
export async function walk(session, language) {
  const { page, named, base } = session;
  const allowed = [session.F, session.T, base];
  const hits = [];
  const reads = { count: 0 };
  // Texts the lookup leaves to their call defaults, and one the Part once left to its default.
  const probes = {};
  const check = async () => {
    await settle(page);
    reads.count++;
    hits.push(...findings(await readPage(page), language, allowed));
  };
  // Closes a dialog: Escape, else its close or cancel button.
  const escape = async (testId) => {
    const dialog = page.locator(`[data-testid="${testId}"]`);
    await page.keyboard.press('Escape');
    if (await dialog.waitFor({ state: 'detached', timeout: 800 }).then(() => true, () => false)) return;
    const cancels = ['common.cancel', 'quickLauncher.cancel', 'ruleEngine.cancel', 'virtualDir.cancel'].map((k) => text(language, k));
    const closes = ['common.close', 'quickLauncher.ariaClose', 'ruleEngine.ariaClose'].map((k) => `button[aria-label="${text(language, k)}"]`);
    const buttons = dialog.locator([...closes, 'button:text-is("✕")'].join(', '));
    if ((await buttons.count()) > 0) await buttons.first().click();
    else await dialog.locator('button').filter({ hasText: new RegExp(`^(${cancels.join('|')})$`) }).first().click();
    await dialog.waitFor({ state: 'detached', timeout: 5000 });
  };

  await view(page, 'settings', 'settings');
  const loadsBefore = await page.evaluate(() => performance.getEntriesByType('navigation').length);
  await page.locator('[data-testid="settings"] button', { hasText: LABELS[language] }).first().click();
  await until(() => named('set_language').some((c) => c.args.lang === language), 5000, `set_language ${language}`);
  await until(async () => (await page.locator('.settings-title').innerText()) === text(language, 'settings.title'), 5000, 'the view redrawn');
  // No reload: the same document, and the frame's own texts follow at once.
  assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), loadsBefore);
  assert.equal(await page.locator('button[data-view="launcher"]').getAttribute('aria-label'), text(language, 'quickLauncher.title'));

  // Settings: every tab, and the import-mode question after a picked file.
  for (const tab of await page.locator('[data-testid="settings"] [role="tab"]').all()) {
    await tab.click();
    await check();
  }
  await page.locator('[data-testid="settings"] [role="tab"]').nth(1).click();
  page.once('dialog', (d) => d.accept(join(base, 'import.json')));
  await page.locator('[data-testid="settings"] button', { hasText: '📥' }).click();
  await page.locator('[data-testid="import-mode"]').waitFor();
  await check();
  await escape('import-mode');

  // Launcher: the list with its scheduled entry, the editor with the time-of-day fields.
  await view(page, 'launcher', 'launcher');
  await page.locator('[data-testid="ql-entry"]').first().waitFor();
  await check();
  await page.locator('[data-testid="launcher"] button', { hasText: '＋' }).first().click();
  await page.locator('[data-testid="ql-editor"]').waitFor();
  await check();
  await page.locator('[data-testid="ql-schedule"] .ql-switch2 button').nth(1).click();
  await page.locator(`[data-testid="ql-editor"] select[aria-label="${text(language, 'quickLauncher.ariaScheduleKind')}"]`).selectOption('weekly');
  await check();
  await escape('ql-editor');

  // Rules: the list, the editor with a time of day and a condition.
  await view(page, 'ruleengine', 'ruleengine');
  await page.locator('[data-testid="re-rule"]').first().waitFor();
  await check();
  await page.locator('[data-testid="ruleengine"] button', { hasText: '＋' }).first().click();
  const editor = page.locator('[data-testid="re-editor"]');
  await editor.waitFor();
  await check();
  await editor.locator('.re-block .ui-toolbar button').nth(1).click();
  await check();
  probes.tag = (await editor.locator(`input[aria-label="${text(language, 'ruleEngine.ariaTag')}"]`).locator('xpath=..').locator('span').first().innerText()).replace(/^🏷️\s*/, '');
  probes.tagPlaceholder = await editor.locator(`input[aria-label="${text(language, 'ruleEngine.ariaTag')}"]`).getAttribute('placeholder');
  await escape('re-editor');

  // Virtual folders: the root with its folder, reference and link; the new-folder and link panels.
  await view(page, 'virtualdir', 'virtualdir');
  await page.locator('[data-testid="vd-dir"]').first().waitFor();
  const reference = page.locator('[data-testid="vd-file"]', { hasText: 'notiz.txt' }).first();
  await reference.locator('button', { hasText: /^MD5$/ }).click();
  await reference.locator('[data-testid="vd-md5"]').waitFor();
  probes.md5Title = await reference.locator('[data-testid="vd-md5"]').getAttribute('title');
  await check();
  await page.locator('[data-testid="virtualdir"] button', { hasText: '＋' }).first().click();
  await page.locator('[data-testid="vd-new-folder"]').waitFor();
  await check();
  await escape('vd-new-folder');
  await page.locator('[data-testid="virtualdir"] button', { hasText: '🔗' }).first().click();
  await page.locator('[data-testid="vd-link-panel"]').waitFor();
  await check();
  await escape('vd-link-panel');

  // The views with tabs, each tab; the encryptor's recovery panel.
  for (const [id, testId] of [['organizer', 'organizer'], ['cleanengine', 'cleanengine'], ['diskguard', 'diskguard'], ['encryptor', 'encryptor'], ['smartdelete', 'smartdelete']]) {
    await page.locator(`button[data-view="${id}"]`).click();
    if (testId) await page.locator(`[data-testid="${testId}"]`).waitFor();
    else await sleep(300);
    await check();
    const tabs = await page.locator('main [role="tab"], [data-testid] [role="tab"]').all();
    for (const tab of tabs) {
      if (!(await tab.isVisible())) continue;
      await tab.click();
      await check();
    }
    if (id === 'organizer') {
      // Every dimension ticked shows its options; the advanced options open.
      for (const box of await page.locator('[data-testid="organizer"] input[data-dim]').all()) if (!(await box.isChecked())) await box.check();
      await page.locator('[data-testid="org-advanced-toggle"]').click();
      await check();
    }
    if (id === 'encryptor') {
      const tabs = page.locator('[data-testid="encryptor"] [role="tab"]');
      probes.folderTab = (await tabs.nth(4).innerText()).trim();
      await tabs.nth(2).click();
      probes.batchHint = (await page.locator('[data-testid="enc-batch-hint"]').innerText()).trim();
      // The recovery description belongs to the decrypt tab.
      await page.locator('[data-testid="encryptor"] [role="tab"]').nth(1).click();
      await page.locator('.enc-recovery-head').click();
      await page.locator('[data-testid="enc-script"]').waitFor();
      await check();
    }
  }

  // The activity log with its rows and its settings.
  await view(page, 'activitylog', 'activity-log');
  await page.locator('[data-testid="alog-row"]').first().waitFor();
  await check();
  await page.locator('.alog-actions button', { hasText: '⚙️' }).click();
  await page.locator('[data-testid="alog-settings"]').waitFor();
  await check();
  await escape('alog-settings');

  // Help: every section, every answer.
  await view(page, 'help', 'help');
  const sections = await page.locator('[data-testid="help"] [data-section]').all();
  assert.ok(sections.length > 0, 'the help sections');
  for (const section of sections) {
    await section.click();
    for (const q of await page.locator('.help-q-button').all()) {
      await q.click();
      await check();
    }
  }
  return { hits: [...new Set(hits)], reads: reads.count, probes };
}
