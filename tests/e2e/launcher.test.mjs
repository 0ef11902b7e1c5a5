// The launcher view in headless Chromium against `kestrav --headless`, each scenario with its own
// data folder, a folder F of files, a folder T for outputs, and a recording xdg-open first on
// the program's PATH (no pkexec on this machine: elevated starts fail).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { open, cleanups } from './page_session.mjs';

function fixtures() {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-launcher-'));
  const F = join(base, 'F');
  const T = join(base, 'T');
  const bin = join(base, 'bin');
  for (const dir of [F, T, bin, join(F, 'x'), join(F, 'y')]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(F, 'x', 'a.txt'), 'x');
  writeFileSync(join(F, 'y', 'a.txt'), 'y');
  writeFileSync(join(F, 'gone'), 'soon gone');
  const opened = join(base, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  cleanups.push(() => rmSync(base, { recursive: true, force: true }));
  return { F, T, opened, path: `${bin}:${process.env.PATH}` };
}

async function openLauncher({ seed, env = {}, ...options } = {}) {
  const fx = fixtures();
  const session = await open({
    languages: ['en-US'],
    timezoneId: 'Europe/Berlin',
    env: { PATH: fx.path, ...env },
    before: seed ? (call) => seed(call, fx) : undefined,
    ...options,
  });
  await session.page.locator('[data-testid="launcher"]').waitFor();
  await until(() => session.named('launcher_get_top').length > 0, 5000, 'the first listing');
  return { ...session, ...fx };
}

const request = (fields) => ({
  request: { run_as_admin: false, schedule_secs: 0, schedule_time: '', tag: '', ...fields },
});

async function add(call, fields) {
  const answer = await call('launcher_add', request(fields));
  assert.equal(answer.status, 200, JSON.stringify(answer.value));
  return answer.value.id;
}

// Pastes text into a field the way the browser does: a paste event with clipboard data.
async function paste(locator, text) {
  await locator.evaluate((el, value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// Files dropped on the page as the loopback host sees them: a text/uri-list.
async function dropFiles(page, paths) {
  await page.evaluate((list) => {
    const data = new DataTransfer();
    data.setData('text/uri-list', list.map((p) => 'file://' + p.split('/').map(encodeURIComponent).join('/')).join('\r\n'));
    const target = document.querySelector('[data-testid="launcher"]');
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, paths);
}

const toasts = (page) => page.locator('[data-testid="toast"]').allInnerTexts();
const toast = (page, text) => page.locator('[data-testid="toast"]', { hasText: text }).first().waitFor();
const rows = (page) => page.locator('[data-testid="ql-entry"]');
const row = (page, name) => page.locator(`[data-testid="ql-entry"][data-name="${name}"]`);

test('fresh data: the empty list, the smart input into the editor, the name check and a weekly time', async () => {
  const { page, named, problems } = await openLauncher();
  const empty = page.locator('[data-testid="empty-state"]');
  await empty.waitFor();
  assert.match(await empty.innerText(), /^🚀\nNo entries yet/);

  await paste(page.getByLabel('smart input'), 'https://www.example.com/docs');
  const editor = page.locator('[data-testid="ql-editor"]');
  await editor.waitFor();
  assert.equal(await editor.getByLabel('name').inputValue(), 'example.com');
  assert.equal(await editor.getByLabel('path').inputValue(), 'https://www.example.com/docs');
  assert.equal(await editor.locator('[data-type="url"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByLabel('smart input').inputValue(), '', 'the paste itself is suppressed');
  const lists = named('launcher_get_top').length;
  await editor.getByRole('button', { name: 'Add', exact: true }).click();
  await until(() => named('launcher_add').length === 1, 5000, 'launcher_add');
  assert.deepEqual(named('launcher_add')[0].args, {
    request: { name: 'example.com', path: 'https://www.example.com/docs', entry_type: 'url', run_as_admin: false, schedule_secs: 0, schedule_time: '', tag: '' },
  });
  await until(() => named('launcher_get_top').length > lists, 5000, 'the reload');
  await toast(page, 'Added "example.com"');
  await row(page, 'example.com').waitFor();
  assert.equal(await editor.count(), 0);

  // Letter case and blanks around it do not make another name.
  await page.getByLabel('smart input').fill(' Example.com ');
  await page.getByLabel('smart input').press('Enter');
  await editor.waitFor();
  assert.equal(await editor.getByLabel('name').inputValue(), 'Example.com');
  assert.equal(await editor.locator('[data-type="command"]').getAttribute('aria-pressed'), 'true');
  await editor.getByRole('button', { name: 'Add', exact: true }).click();
  assert.equal(await page.locator('[data-testid="ql-form-error"]').innerText(), 'An entry with this name already exists');
  assert.equal(named('launcher_add').length, 1);

  await editor.getByLabel('name').fill('Weekly');
  await editor.getByRole('button', { name: 'At time' }).click();
  await editor.getByLabel('schedule kind').selectOption('weekly');
  await editor.getByLabel('weekday').selectOption({ label: 'Wednesday' });
  await editor.getByRole('button', { name: 'Add', exact: true }).click();
  await until(() => named('launcher_add').length === 2, 5000, 'the second launcher_add');
  const second = named('launcher_add')[1].args.request;
  assert.equal(second.schedule_time, 'W3-09:00');
  assert.equal(second.schedule_secs, 0);
  await row(page, 'Weekly').locator('[data-testid="ql-time"]').waitFor();
  assert.equal(await row(page, 'Weekly').locator('[data-testid="ql-time"]').innerText(), '🕐 Wed 09:00');
  assert.deepEqual(problems, []);
});

async function seedTwelve(call, fx) {
  const ids = {};
  ids.A = await add(call, { name: 'A', path: 'true', entry_type: 'command', schedule_secs: 90 });
  ids.B = await add(call, { name: 'B', path: 'true', entry_type: 'command', schedule_time: 'W3-08:30' });
  ids.gone = await add(call, { name: 'Gone', path: join(fx.F, 'gone'), entry_type: 'file' });
  for (let i = 1; i <= 8; i++) ids[`e${i}`] = await add(call, { name: `Entry ${i}`, path: `true ${i}`, entry_type: 'command' });
  ids.C = await add(call, { name: 'Cobalt', path: 'true cobalt', entry_type: 'command' });
  for (let i = 0; i < 3; i++) assert.equal((await call('launcher_launch', { request: { id: ids.C } })).status, 200);
  // The manual order keeps Cobalt last, on page 2, whatever its use count.
  assert.equal((await call('launcher_reorder', { ids: Object.values(ids) })).status, 200);
  fx.ids = ids;
}

test('twelve entries: badges, paging, Enter in the search, a vanished file, pin and remove', async () => {
  let ids;
  const session = await openLauncher({ seed: async (call, fx) => { await seedTwelve(call, fx); ids = fx.ids; } });
  const { page, named, F } = session;
  await rows(page).first().waitFor();
  assert.equal(await page.locator('.pagination-total').innerText(), '12 total');
  assert.equal(await rows(page).count(), 10);
  assert.equal(await row(page, 'A').locator('[data-testid="ql-interval"]').innerText(), '⏰ 1m30s');
  assert.equal(await row(page, 'B').locator('[data-testid="ql-time"]').innerText(), '🕐 Wed 08:30');
  assert.match(await row(page, 'A').innerText(), /Watching/);
  assert.equal(await row(page, 'Cobalt').count(), 0, 'Cobalt is on page 2');
  await page.getByRole('button', { name: '→' }).click();
  assert.equal(await row(page, 'Cobalt').locator('[data-testid="ql-used"]').innerText(), 'Used 3 times · just now');

  // The search hides the handles; Enter launches the first valid match wherever it is.
  await page.getByRole('button', { name: '←' }).click();
  assert.equal(await page.locator('[data-testid="ql-handle"]').count(), 10);
  await page.getByLabel('search', { exact: true }).fill('cob');
  assert.equal(await page.locator('[data-testid="ql-handle"]').count(), 0);
  await page.getByLabel('search', { exact: true }).press('Enter');
  await until(() => named('launcher_launch').length === 1, 5000, 'launcher_launch');
  assert.deepEqual(named('launcher_launch')[0].args, { request: { id: ids.C } });
  await toast(page, 'Launched "Cobalt"');
  assert.match(await row(page, 'Cobalt').locator('[data-testid="ql-used"]').innerText(), /^Used 4 times/);
  // The text is matched as typed: a trailing blank finds nothing.
  await page.getByLabel('search', { exact: true }).fill('cob ');
  await page.locator('text=No matching entries').waitFor();
  await page.getByLabel('search', { exact: true }).fill('');

  // The file went after the listing: the launch says so in the banner and a toast.
  rmSync(join(F, 'gone'));
  await row(page, 'Gone').getByRole('button', { name: /Launch/ }).click();
  const banner = page.locator('[data-testid="ql-banner"]');
  await banner.waitFor();
  assert.equal(await banner.locator('span').innerText(), `Path not found: ${join(F, 'gone')}`);
  await toast(page, `Path not found: ${join(F, 'gone')}`);

  await page.getByLabel('search', { exact: true }).fill('cob');
  await row(page, 'Cobalt').getByRole('button', { name: /Pin/ }).click();
  await until(() => named('launcher_pin').length === 1, 5000, 'launcher_pin');
  assert.deepEqual(named('launcher_pin')[0].args, { request: { id: ids.C, pinned: true } });
  await page.getByLabel('search', { exact: true }).fill('');
  await until(async () => (await rows(page).first().getAttribute('data-name')) === 'Cobalt', 5000, 'Cobalt first');

  await row(page, 'Cobalt').getByRole('button', { name: /Remove/ }).click();
  const dialog = page.locator('[data-testid="confirm-dialog"]');
  assert.equal(await dialog.locator('.confirm-message').innerText(), 'Remove "Cobalt"?');
  await dialog.getByRole('button', { name: 'Confirm' }).click();
  await until(() => named('launcher_remove').length === 1, 5000, 'launcher_remove');
  assert.deepEqual(named('launcher_remove')[0].args, { id: ids.C });
  await toast(page, 'Removed "Cobalt"');
  assert.equal(await row(page, 'Cobalt').count(), 0);
});

test('dropped files: unique names, duplicates skipped, and a row reorder that is no file drop', async () => {
  const { page, named, call, F } = await openLauncher({
    seed: async (call) => {
      for (const name of ['A', 'B', 'C']) await add(call, { name, path: `true ${name}`, entry_type: 'command' });
    },
  });
  await rows(page).first().waitFor();
  const files = [join(F, 'x', 'a.txt'), join(F, 'y', 'a.txt')];
  await dropFiles(page, files);
  await toast(page, '2 entries added');
  assert.deepEqual(named('launcher_add').map((c) => c.args.request), [
    { name: 'a.txt', path: files[0], entry_type: 'file', run_as_admin: false, schedule_secs: 0, schedule_time: '', tag: '' },
    { name: 'a.txt (2)', path: files[1], entry_type: 'file', run_as_admin: false, schedule_secs: 0, schedule_time: '', tag: '' },
  ]);
  await row(page, 'a.txt (2)').waitFor();
  await sleep(250);
  await dropFiles(page, files);
  await toast(page, '2 duplicate path(s) skipped');
  assert.equal(named('launcher_add').length, 2);

  // A row drag carries only the entry id: no overlay, no file drop; A lands at C's place.
  const order = await rows(page).evaluateAll((els) => els.map((e) => e.getAttribute('data-name')));
  assert.deepEqual(order, ['A', 'B', 'C', 'a.txt', 'a.txt (2)']);
  const lists = named('launcher_get_top').length;
  const overlaySeen = await page.evaluate(async () => {
    const data = new DataTransfer();
    const [a, , c] = document.querySelectorAll('[data-testid="ql-entry"]');
    a.querySelector('[data-testid="ql-handle"]').dispatchEvent(new DragEvent('dragstart', { dataTransfer: data, bubbles: true }));
    c.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
    c.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
    await new Promise((r) => setTimeout(r, 50));
    const seen = document.querySelector('[data-testid="ql-overlay"]') !== null;
    c.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    return seen;
  });
  assert.equal(overlaySeen, false);
  await until(() => named('launcher_reorder').length === 1, 5000, 'launcher_reorder');
  const ids = named('launcher_reorder')[0].args.ids;
  const listed = (await call('launcher_get_top')).value;
  const id = Object.fromEntries(listed.map((e) => [e.name, e.id]));
  assert.deepEqual(ids, ['B', 'C', 'A', 'a.txt', 'a.txt (2)'].map((n) => id[n]));
  await until(() => named('launcher_get_top').length > lists, 5000, 'the reload after the reorder');
  await until(async () => (await rows(page).evaluateAll((els) => els.map((e) => e.getAttribute('data-name')))).join() === 'B,C,A,a.txt,a.txt (2)', 5000, 'the new order');
  assert.equal(named('launcher_add').length, 2, 'the reorder added nothing');

  // A drag with files raises the overlay.
  const overlay = await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'x.txt'));
    document.querySelector('[data-testid="launcher"]').dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
    return new Promise((r) => setTimeout(() => r(document.querySelector('[data-testid="ql-overlay"]')?.textContent ?? null), 50));
  });
  assert.equal(overlay, '🚀 Drop files here to add them');
});

test('test run: the command runs, its __test__ entry goes again, also when the elevated launch fails', async () => {
  const { page, named, call, T } = await openLauncher();
  await page.locator('[data-testid="empty-state"]').waitFor();
  await page.getByRole('button', { name: '＋ Add Entry' }).first().click();
  const editor = page.locator('[data-testid="ql-editor"]');
  await editor.locator('[data-type="command"]').click();
  assert.equal(await editor.getByRole('button', { name: /Test run/ }).count(), 0, 'no test run for a blank path');
  const marker = join(T, 'marker');
  await editor.getByLabel('path').fill(`echo ok > ${marker}`);
  await editor.getByRole('button', { name: /Test run/ }).click();
  await until(() => named('launcher_remove').length === 1, 5000, 'the remove');
  assert.deepEqual(named('launcher_add')[0].args, {
    request: { path: `echo ok > ${marker}`, name: '__test__', entry_type: 'command', run_as_admin: false },
  });
  const id = named('launcher_remove')[0].args.id;
  assert.deepEqual(named('launcher_launch')[0].args, { request: { id } });
  await toast(page, 'Command executed successfully');
  await until(() => existsSync(marker) && readFileSync(marker, 'utf8') === 'ok\n', 5000, 'the marker');

  await editor.getByLabel('run as administrator').check();
  await editor.getByRole('button', { name: /Test run/ }).click();
  await until(() => named('launcher_remove').length === 2, 5000, 'the second remove');
  assert.equal(named('launcher_add')[1].args.request.run_as_admin, true);
  await toast(page, 'Launch failed: ');
  assert.ok((await toasts(page)).some((text) => /^Launch failed: .+/.test(text)));
  const left = (await call('launcher_get_top')).value;
  assert.deepEqual(left.filter((e) => e.name === '__test__'), []);
  assert.equal(await editor.count(), 1, 'the editor stays open with its form');
  assert.equal(await editor.getByLabel('path').inputValue(), `echo ok > ${marker}`);
});

test('hotkey: capture with Ctrl+Shift+K past the zoom keys, save, disable; export and import', async () => {
  const display = process.env.KESTRAV_TEST_DISPLAY;
  assert.ok(display, 'KESTRAV_TEST_DISPLAY names the Xvfb display (run.sh sets it)');
  const { page, named, T } = await openLauncher({
    env: { DISPLAY: display },
    seed: async (call) => {
      for (let i = 1; i <= 12; i++) await add(call, { name: `E${i}`, path: `true ${i}`, entry_type: 'command' });
    },
  });
  const button = page.locator('[data-testid="ql-hotkey"]');
  await until(async () => (await button.innerText()) === '⌨️ CommandOrControl+Shift+Space', 5000, 'the stored hotkey');
  await button.click();
  const field = page.getByLabel('hotkey', { exact: true });
  await field.press('Control+0');
  assert.equal(await field.inputValue(), 'CommandOrControl+0');
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '1.2', 'the zoom stayed');
  await field.press('Shift');
  await field.press('k');
  assert.equal(await field.inputValue(), 'CommandOrControl+0', 'a modifier alone or a bare key is no hotkey');
  await field.press('Control+Shift+K');
  assert.equal(await field.inputValue(), 'CommandOrControl+Shift+K');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => named('launcher_set_hotkey').length === 1, 5000, 'launcher_set_hotkey');
  assert.deepEqual(named('launcher_set_hotkey')[0].args, { shortcut: 'CommandOrControl+Shift+K' });
  await toast(page, 'Hotkey set: CommandOrControl+Shift+K');
  assert.equal(await button.innerText(), '⌨️ CommandOrControl+Shift+K');
  await button.click();
  await page.getByRole('button', { name: 'Disable' }).click();
  await until(() => named('launcher_set_hotkey').length === 2, 5000, 'the disable');
  assert.deepEqual(named('launcher_set_hotkey')[1].args, { shortcut: '' });
  await until(async () => (await button.innerText()) === '⌨️ No hotkey', 5000, 'no hotkey');
  await toast(page, 'Global hotkey disabled');

  const target = join(T, 'l.json');
  const prompts = [];
  page.once('dialog', (d) => {
    prompts.push([d.message(), d.defaultValue()]);
    d.accept(target);
  });
  await page.getByTitle('Export entries').click();
  await until(() => named('launcher_export').length === 1, 5000, 'launcher_export');
  assert.deepEqual(prompts, [['Save as (JSON: *.json)', 'kestrav-launcher.json']]);
  assert.deepEqual(named('launcher_export')[0].args, { path: target });
  await toast(page, 'Exported 12 entries');
  page.once('dialog', (d) => {
    prompts.push([d.message()]);
    d.accept(target);
  });
  await page.getByTitle('Import entries').click();
  await toast(page, 'Imported 0, skipped 12 duplicate(s)');
  assert.deepEqual(prompts[1], ['Select a file (JSON: *.json)']);
});

test('without a display the hotkey cannot be grabbed: an error toast, and the capture stays', async () => {
  const { page, named } = await openLauncher();
  await page.locator('[data-testid="ql-hotkey"]').click();
  await page.getByLabel('hotkey', { exact: true }).press('Control+Alt+J');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => named('launcher_set_hotkey').length === 1, 5000, 'launcher_set_hotkey');
  await until(async () => (await page.locator('[data-testid="toast"][data-kind="error"]').count()) === 1, 5000, 'the error toast');
  assert.equal(await page.locator('[data-testid="ql-hotkey-capture"]').count(), 1);
  assert.equal(await page.getByLabel('hotkey', { exact: true }).inputValue(), 'CommandOrControl+Alt+J');
});

test('a double click on Test run runs the command once', async () => {
  const { page, named, T } = await openLauncher();
  await page.locator('[data-testid="empty-state"]').waitFor();
  await page.getByRole('button', { name: '＋ Add Entry' }).first().click();
  const editor = page.locator('[data-testid="ql-editor"]');
  await editor.locator('[data-type="command"]').click();
  const marker = join(T, 'marker');
  await editor.getByLabel('path').fill(`echo ok >> ${marker}`);
  await editor.getByRole('button', { name: /Test run/ }).dblclick();
  await until(() => named('launcher_remove').length >= 1, 5000, 'the remove');
  await toast(page, 'Command executed successfully');
  await sleep(500);
  assert.equal(named('launcher_add').length, 1);
  assert.equal(named('launcher_launch').length, 1);
  assert.equal(readFileSync(marker, 'utf8'), 'ok\n');
});
