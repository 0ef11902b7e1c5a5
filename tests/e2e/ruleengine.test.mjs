// The rule view and the rule editor in headless Chromium against `kestrav --headless`, each
// scenario with its own data folder and the folders F and T.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { open, cleanups } from './page_session.mjs';

function fixtures() {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-rules-'));
  const F = join(base, 'F');
  const T = join(base, 'T');
  for (const dir of [F, T]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(F, 'a.txt'), 'a');
  writeFileSync(join(F, 'b.txt'), 'b');
  // A file the pattern leaves out: a run that skips every file it walked reports no matches.
  writeFileSync(join(F, 'c.md'), 'c');
  cleanups.push(() => rmSync(base, { recursive: true, force: true }));
  return { F, T };
}

const fields = (over) => ({
  name: 'r', watch_path: '', pattern: '*.txt', pattern_type: 'glob', action_type: 'copy', target_path: '', schedule_secs: 0,
  schedule_time: '', tag: '', recursive: false, preserve_structure: false, exclude_dirs: '', conditions: '[]',
  condition_logic: 'and', skip_duplicates: false, preserve_timestamps: false, ...over,
});

async function openRules(seed) {
  const fx = fixtures();
  const session = await open({
    languages: ['en-US'],
    before: seed ? async (call) => seed(call, fx) : undefined,
  });
  await session.page.locator('button[data-view="ruleengine"]').click();
  await session.page.locator('[data-testid="ruleengine"]').waitFor();
  return { ...session, ...fx };
}

const rule = (page, name) => page.locator(`[data-testid="re-rule"][data-name="${name}"]`);

test('a rule whose watched folder went says so, and watches again once the folder is back', async () => {
  const { page, F, T } = await openRules(async (call, { F, T }) => {
    const r = await call('rule_create', { request: fields({ name: 'Copy F', watch_path: F, target_path: T }) });
    assert.equal(r.status, 200, JSON.stringify(r.value));
  });
  const row = rule(page, 'Copy F');
  await row.locator('[data-testid="re-watching"]').waitFor();
  rmSync(F, { recursive: true, force: true });
  const gone = row.locator('[data-testid="re-watch-gone"]');
  await gone.waitFor({ timeout: 10000 });
  assert.equal((await gone.innerText()).trim(), 'not watching: the folder is gone');
  assert.equal(await row.locator('[data-testid="re-watching"]').count(), 0);
  mkdirSync(F);
  writeFileSync(join(F, 'back.txt'), 'b');
  await row.locator('[data-testid="re-watching"]').waitFor({ timeout: 10000 });
  assert.equal(await gone.count(), 0);
  await until(() => existsSync(join(T, 'back.txt')), 10000, 'the copy of a file in the folder that came back');
});

test('a copy rule: watching, run with its summary, switch, and a batch delete', async () => {
  const { page, named, call, T } = await openRules(async (call, { F, T }) => {
    for (const [name, pattern] of [['Copy F', '*.txt'], ['Other', '*.pdf']]) {
      const r = await call('rule_create', { request: fields({ name, watch_path: F, target_path: T, pattern }) });
      assert.equal(r.status, 200, JSON.stringify(r.value));
    }
  });
  await rule(page, 'Copy F').locator('[data-testid="re-watching"]').waitFor();
  assert.equal((await rule(page, 'Copy F').locator('[data-testid="re-watching"]').innerText()).trim(), 'Watching');
  assert.ok(named('rule_list').length >= 1);
  const polls = named('rule_get_active_watchers');
  await until(() => named('rule_get_active_watchers').length >= polls.length + 1, 5000, 'the 3 s poll');
  const gaps = named('rule_get_active_watchers').slice(-2).map((c) => c.at);
  assert.ok(gaps.length < 2 || gaps[1] - gaps[0] > 2500, `polled ${gaps[1] - gaps[0]} ms apart`);

  const [{ value: rules }] = [await call('rule_list')];
  const id = rules.find((r) => r.name === 'Copy F').id;
  // The Stop button is there while the run is pending.
  await page.evaluate(() => {
    window.__stopSeen = false;
    new MutationObserver(() => {
      if ([...document.querySelectorAll('[data-testid="re-rule"] button')].some((b) => b.textContent === 'Stop')) window.__stopSeen = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await rule(page, 'Copy F').getByRole('button', { name: 'Run', exact: true }).click();
  await until(() => named('rule_run_now').length === 1, 5000, 'rule_run_now');
  assert.deepEqual(named('rule_run_now')[0].args, { id });
  const text = page.locator('[data-testid="re-log-text"]');
  await until(async () => (await text.allInnerTexts()).includes('Copy ×2'), 5000, 'the summary');
  assert.equal(await page.evaluate(() => window.__stopSeen), true);
  await until(() => existsSync(join(T, 'a.txt')) && existsSync(join(T, 'b.txt')), 5000, 'the copies');
  // The log takes one entry per rule, file and action within 2 s: the second run waits that out.
  await sleep(2100);
  await rule(page, 'Copy F').getByRole('button', { name: 'Run', exact: true }).click();
  await until(async () => (await text.allInnerTexts()).includes('Files unchanged, copy skipped ×2'), 5000, 'the second summary').catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await page.locator('[data-testid="re-log-row"]').allInnerTexts())}`);
  });
  // A run that processed nothing gets the information mark, one that copied the success mark.
  const mark = (said) => page.locator('[data-testid="re-log-row"]', { has: page.locator('[data-testid="re-log-text"]', { hasText: said }) }).first().locator('[data-testid="re-log-mark"]');
  assert.equal(await mark('Copy ×2').getAttribute('data-mark'), 'success');
  assert.equal(await mark('Copy ×2').innerText(), '✓');
  assert.equal(await mark('Files unchanged, copy skipped ×2').getAttribute('data-mark'), 'info');
  // A rule whose pattern matches none of the folder's files: its summary counts nothing.
  const before = await page.locator('[data-testid="re-log-row"]').count();
  await rule(page, 'Other').getByRole('button', { name: 'Run', exact: true }).click();
  await until(async () => (await page.locator('[data-testid="re-log-row"]').count()) > before, 5000, 'the run with nothing to do');
  assert.equal(await page.locator('[data-testid="re-log-row"]').first().locator('[data-testid="re-log-text"]').innerText(), 'No matching files found');
  assert.equal(await page.locator('[data-testid="re-log-row"]').first().locator('[data-testid="re-log-mark"]').getAttribute('data-mark'), 'info');
  assert.equal(await page.locator('[data-testid="re-log-row"]').first().locator('[data-testid="re-log-mark"]').innerText(), 'ℹ');

  await rule(page, 'Copy F').getByRole('switch').click();
  await until(() => named('rule_toggle').length === 1, 5000, 'rule_toggle');
  assert.deepEqual(named('rule_toggle')[0].args, { request: { id, enabled: false } });
  await until(async () => (await rule(page, 'Copy F').getByRole('switch').getAttribute('aria-checked')) === 'false', 5000, 'switched off');

  await page.getByLabel('select Copy F').check();
  await page.getByLabel('select Other').check();
  await page.locator('[data-testid="re-batch-delete"]').click();
  const dialog = page.locator('[data-testid="confirm-dialog"]');
  assert.equal(await dialog.locator('.confirm-message').innerText(), 'Delete 2 selected rule(s)?');
  await dialog.getByRole('button', { name: 'Confirm' }).click();
  await until(() => named('rule_batch').length === 1, 5000, 'rule_batch');
  assert.deepEqual(named('rule_batch')[0].args.request.action, 'delete');
  assert.deepEqual([...named('rule_batch')[0].args.request.ids].sort(), rules.map((r) => r.id).sort());
  await page.locator('[data-testid="re-empty"]').waitFor();
});

test('editor: the checks in order, delete empties the target, a weekly time, a size condition, a decoded refusal', async () => {
  const { page, named, F, T } = await openRules(async (call, { F, T }) => {
    assert.equal((await call('rule_create', { request: fields({ name: 'backup', watch_path: F, target_path: T }) })).status, 200);
  });
  await rule(page, 'backup').waitFor();
  await page.getByRole('button', { name: '＋ New Rule' }).click();
  const editor = page.locator('[data-testid="re-editor"]');
  const error = editor.locator('[data-testid="re-error"]');
  const save = () => editor.getByRole('button', { name: 'Save', exact: true }).click();
  const steps = [
    [null, 'Please enter a rule name'],
    [() => editor.getByLabel('rule name').fill('BACKUP'), 'Watch directory is required'],
    [() => editor.getByLabel('watch path').fill(F), 'Please enter a match pattern'],
    [() => editor.getByLabel('pattern').fill('*.txt'), 'Target directory is required for copy/move actions'],
    [() => editor.getByLabel('target path').fill(T), 'A rule with this name already exists'],
  ];
  for (const [act, message] of steps) {
    if (act) await act();
    await save();
    assert.equal(await error.innerText(), message);
  }
  assert.equal(named('rule_create').length, 0);

  await editor.getByRole('button', { name: 'Delete', exact: true }).click();
  await editor.getByText('⚠️ Matching files will be permanently deleted. This cannot be undone.').waitFor();
  await editor.getByRole('button', { name: 'Copy', exact: true }).click();
  assert.equal(await editor.getByLabel('target path').inputValue(), '', 'delete emptied the target');

  await editor.getByLabel('rule name').fill('Weekly copy');
  await editor.getByLabel('target path').fill(T);
  await editor.getByRole('button', { name: 'At time' }).click();
  await editor.getByLabel('schedule kind').selectOption('weekly');
  await editor.getByLabel('weekday').selectOption({ label: 'Wednesday' });
  await editor.getByRole('button', { name: '+ Add condition' }).click();
  await editor.getByLabel('condition kind').selectOption('size');
  await editor.getByLabel('size in MB').fill('1.5');
  await save();
  await until(() => named('rule_create').length === 1, 5000, 'rule_create');
  const request = named('rule_create')[0].args.request;
  assert.deepEqual(request, {
    name: 'Weekly copy', watch_path: F, pattern: '*.txt', pattern_type: 'glob', action_type: 'copy', target_path: T,
    schedule_secs: 0, schedule_time: 'W3-09:00', tag: '', recursive: false, preserve_structure: false, exclude_dirs: '',
    conditions: '[{"kind":"size","op":"gt","value":"1572864","value2":""}]', condition_logic: 'and',
    skip_duplicates: false, preserve_timestamps: false,
  });
  await editor.waitFor({ state: 'detached' });
  await rule(page, 'Weekly copy').waitFor();

  await page.getByRole('button', { name: '＋ New Rule' }).click();
  await editor.getByLabel('rule name').fill('Loop');
  await editor.getByLabel('watch path').fill(F);
  await editor.getByLabel('target path').fill(F);
  await editor.getByLabel('pattern').fill('*');
  await save();
  await until(() => named('rule_create').length === 2, 5000, 'the refused create');
  // The back-end refuses a watch folder that is its own target as containing it.
  await until(async () => (await error.count()) === 1 && (await error.innerText()) === 'Target directory cannot be a subdirectory of the watch directory', 5000, 'the decoded refusal');
  await editor.getByLabel('target path').fill(join(F, 'sub'));
  await save();
  await until(() => named('rule_create').length === 3, 5000, 'the second refused create');
  await until(async () => (await error.innerText()) === 'Target directory cannot be a subdirectory of the watch directory', 5000, 'the same text for a folder inside');
});

test('a double click on Run starts one run and stops nothing', async () => {
  const { page, named, T } = await openRules(async (call, { F, T }) => {
    assert.equal((await call('rule_create', { request: fields({ name: 'Twice', watch_path: F, target_path: T }) })).status, 200);
  });
  await rule(page, 'Twice').getByRole('button', { name: 'Run', exact: true }).dblclick();
  await until(async () => (await page.locator('[data-testid="re-log-text"]').allInnerTexts()).includes('Copy ×2'), 5000, 'the summary');
  await until(() => existsSync(join(T, 'a.txt')) && existsSync(join(T, 'b.txt')), 5000, 'the copies');
  await rule(page, 'Twice').getByRole('button', { name: 'Run', exact: true }).waitFor();
  await sleep(300);
  assert.equal(named('rule_run_now').length, 1);
  assert.equal(named('rule_stop_run').length, 0);
});

test('a delete rule and a link to a folder elsewhere: the preview sets the passed-over files apart, the log says them as such', async () => {
  let elsewhere = '';
  const { page, F } = await openRules(async (call, { F }) => {
    const app = join(F, '..', 'elsewhere', 'app');
    elsewhere = app;
    mkdirSync(join(app, 'node_modules', 'lodash'), { recursive: true });
    writeFileSync(join(app, 'node_modules', 'lodash', 'index.js'), 'lodash');
    writeFileSync(join(app, 'main.js'), 'main');
    mkdirSync(join(F, 'sub'));
    writeFileSync(join(F, 'sub', 'b.js'), 'b');
    symlinkSync(app, join(F, 'linked'));
    // A second way to sub/b.js: the run meets it again once it is gone, and skips it.
    symlinkSync(join(F, 'sub'), join(F, 'inner'));
    const r = await call('rule_create', { request: fields({ name: 'Clean js', watch_path: F, pattern: '*.js', action_type: 'delete', recursive: true }) });
    assert.equal(r.status, 200, JSON.stringify(r.value));
    assert.equal((await call('rule_toggle', { request: { id: r.value.id, enabled: false } })).status, 200);
  });
  await rule(page, 'Clean js').getByRole('button', { name: 'Edit', exact: true }).click();
  const editor = page.locator('[data-testid="re-editor"]');
  await editor.getByRole('button', { name: '👁 Preview' }).click();
  const rows = editor.locator('[data-testid="re-preview-row"]');
  const apart = editor.locator('[data-testid="re-preview-left-alone-row"]');
  await until(async () => (await apart.count()) === 2, 5000, 'two files left alone');
  const texts = async (locator) =>
    (await locator.evaluateAll((els) => els.map((e) => [e.querySelector('.re-grow').textContent, e.querySelector('[data-testid="re-preview-link"]')?.textContent ?? null]))).sort((a, b) => a[0].localeCompare(b[0]));
  // The files the delete acts on, counted; the ones it leaves alone shown apart, with why.
  assert.deepEqual((await texts(rows)).map((r) => r[0]), ['inner/b.js', 'sub/b.js']);
  assert.equal((await editor.locator('[data-testid="re-preview-count"]').innerText()).trim(), '👁 Preview (2 files)');
  const alone = await texts(apart);
  assert.deepEqual(alone.map((r) => r[0]), ['linked/main.js', 'linked/node_modules/lodash/index.js']);
  for (const [, why] of alone) assert.match(why, /^↪ Left alone: outside the watched folder, reached through the link \/.*\/F\/linked$/);
  assert.match(await editor.locator('[data-testid="re-preview-left-alone"]').innerText(), /Left alone \(2 files\)/);
  await editor.getByRole('button', { name: 'Cancel', exact: true }).click();

  // Run now: the summary counts the rule's own files only, in the delete's own words.
  await rule(page, 'Clean js').getByRole('button', { name: 'Run', exact: true }).click();
  const logTexts = () => page.locator('[data-testid="re-log-text"]').allInnerTexts();
  await until(async () => (await logTexts()).includes('Delete ×1 · Already gone, delete skipped ×1'), 5000, 'the summary of the delete');
  const logged = await logTexts();
  assert.ok(!logged.some((text) => /copy skipped/i.test(text)), JSON.stringify(logged));
  assert.equal(logged.filter((text) => text.startsWith('Outside the watched folder, reached through the link ')).length, 2, JSON.stringify(logged));
  assert.ok(existsSync(join(elsewhere, 'main.js')) && existsSync(join(elsewhere, 'node_modules', 'lodash', 'index.js')));

  // Watching: a new link to a folder elsewhere is said as the run says it, never as a failure.
  await rule(page, 'Clean js').getByRole('switch').click();
  await rule(page, 'Clean js').locator('[data-testid="re-watching"]').waitFor({ timeout: 10000 });
  symlinkSync(elsewhere, join(F, 'vendor.js'));
  const linkRow = page.locator('[data-testid="re-log-row"]', { hasText: 'vendor.js' });
  await linkRow.first().waitFor({ timeout: 10000 });
  assert.equal(await linkRow.first().locator('[data-testid="re-log-mark"]').getAttribute('data-mark'), 'info');
  assert.match(await linkRow.first().locator('[data-testid="re-log-text"]').innerText(), /^Outside the watched folder, reached through the link \/.*\/F\/vendor\.js$/);
  assert.equal(await page.locator('[data-testid="re-log-mark"][data-mark="failure"]').count(), 0);
  assert.ok(existsSync(join(elsewhere, 'main.js')));
});
