// The Settings view in headless Chromium against `kestrav --headless`, each scenario with its
// own data folder.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { open } from './page_session.mjs';

async function openSettings(options = {}) {
  const session = await open({ languages: ['en-US'], ...options });
  await session.page.locator('button[data-view="settings"]').click();
  await session.page.locator('[data-testid="settings"]').waitFor();
  return session;
}

test('appearance: zoom steps and limits, theme, language with its note', async () => {
  const { page, named } = await openSettings();
  const value = page.locator('[data-testid="zoom-value"]');
  assert.equal(await value.innerText(), '120%');
  await page.getByRole('button', { name: '−' }).click();
  assert.equal(await value.innerText(), '110%');
  await until(async () => (await page.evaluate(() => document.documentElement.style.zoom)) === '1.1', 3000, 'page zoom 1.1');
  await until(() => named('set_preference').length === 1, 3000, 'the stored zoom');
  assert.deepEqual(named('set_preference')[0].args, { key: 'ui_zoom', value: '1.1' });
  for (let i = 0; i < 9; i++) await page.getByRole('button', { name: '＋' }).click();
  assert.equal(await value.innerText(), '200%');
  assert.equal(await page.getByRole('button', { name: '＋' }).isDisabled(), true);
  await page.getByRole('button', { name: 'Reset' }).click();
  assert.equal(await value.innerText(), '120%');

  await page.locator('[data-theme-id="dark-blue"]').click();
  await until(() => named('set_theme').length > 0, 3000, 'set_theme');
  assert.deepEqual(named('set_theme').at(-1).args, { theme: 'dark-blue' });
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--app-bg')), 'rgba(10,15,30,0.88)');

  await page.getByRole('button', { name: 'Deutsch' }).click();
  await until(() => named('set_language').some((c) => c.args.lang === 'de'), 3000, 'set_language de');
  const note = page.getByText('Sprache geändert');
  await note.waitFor();
  assert.equal(await page.locator('.settings-title').innerText(), 'Einstellungen');
  const shownAt = Date.now();
  await note.waitFor({ state: 'detached', timeout: 4000 });
  const shown = Date.now() - shownAt;
  assert.ok(shown > 1500 && shown < 3000, `the note showed for ${shown} ms`);
});

test('system: delete policy, launch at login, and a failed elevated restart restarts nothing', async () => {
  const { page, named, program, call } = await openSettings();
  await page.getByRole('tab', { name: /System/ }).click();
  const badge = page.locator('[data-testid="delete-policy"]');
  await until(async () => (await badge.innerText()).includes('Recycle Bin'), 3000, 'the trash badge');
  await page.getByRole('switch', { name: 'Delete to Recycle Bin' }).click();
  await until(() => named('set_delete_to_trash').length === 1, 3000, 'set_delete_to_trash');
  assert.deepEqual(named('set_delete_to_trash')[0].args, { enabled: false });
  await until(async () => (await badge.innerText()).includes('permanently deleted'), 3000, 'the permanent badge');

  const launch = page.getByRole('switch', { name: 'Launch at login' });
  await launch.click();
  await until(() => named('autostart_enable').length === 1, 3000, 'autostart_enable');
  await until(async () => (await launch.getAttribute('aria-checked')) === 'true', 3000, 'the switch on');
  // Reopening the view reads the stored state again.
  await page.locator('button[data-view="help"]').click();
  await page.locator('button[data-view="settings"]').click();
  await page.getByRole('tab', { name: /System/ }).click();
  await until(async () => (await page.getByRole('switch', { name: 'Launch at login' }).getAttribute('aria-checked')) === 'true', 3000, 'on again');

  await page.getByRole('button', { name: /Restart as administrator/ }).click();
  await page.locator('[data-testid="elevate-error"]').waitFor();
  assert.ok((await page.locator('[data-testid="elevate-error"]').innerText()).length > 0);
  assert.equal(named('restart_elevated').length, 1);
  // Nothing restarted: the same program still answers.
  assert.equal((await call('list_active_tasks')).status, 200);
  assert.equal(program.child.exitCode, null);
});

test('data: export to the suggested file and import it back; a non-JSON file fails to import', async (t) => {
  const { page, named, call, root } = await openSettings();
  if ((await call('write_text_file', { path: join(root, 'probe.txt'), content: 'x' })).status !== 200) {
    t.skip('write_text_file and read_text_file are not in the command table yet');
    return;
  }
  await page.getByRole('tab', { name: /Data/ }).click();
  const target = join(root, 'exported.json');
  const prompts = [];
  page.once('dialog', (d) => {
    prompts.push({ message: d.message(), value: d.defaultValue() });
    d.accept(target);
  });
  await page.getByRole('button', { name: /Export Config/ }).click();
  await until(() => named('write_text_file').length === 1, 5000, 'write_text_file');
  const today = new Date().toISOString().slice(0, 10);
  assert.deepEqual(prompts, [{ message: 'Save as (JSON: *.json)', value: `kestrav-config-${today}.json` }]);
  const written = named('write_text_file')[0].args;
  assert.equal(written.path, target);
  assert.equal(written.content, JSON.stringify(JSON.parse(written.content), null, 2));
  await page.getByText('Configuration exported').waitFor();
  assert.equal(readFileSync(target, 'utf8'), written.content);

  page.once('dialog', (d) => d.dismiss());
  const writes = named('write_text_file').length;
  await page.getByRole('button', { name: /Export Config/ }).click();
  await sleep(500);
  assert.equal(named('write_text_file').length, writes);

  page.once('dialog', (d) => d.accept(target));
  await page.getByRole('button', { name: /Import Config/ }).click();
  await page.locator('[data-testid="import-mode"]').getByRole('button', { name: /Merge/ }).click();
  await until(() => named('config_import').length === 1, 5000, 'config_import');
  assert.deepEqual(named('read_text_file')[0].args, { path: target });
  assert.equal(named('config_import')[0].args.mode, 'merge');
  assert.deepEqual(named('config_import')[0].args.config, JSON.parse(written.content));
  await until(async () => /^Imported \d+ launcher entries, \d+ rules, \d+ folders, \d+ references$/.test(await page.locator('[data-testid="data-message"]').innerText()), 5000, 'the counts');

  const broken = join(root, 'broken.json');
  writeFileSync(broken, 'not json');
  page.once('dialog', (d) => d.accept(broken));
  await page.getByRole('button', { name: /Import Config/ }).click();
  await page.locator('[data-testid="import-mode"]').getByRole('button', { name: /Merge/ }).click();
  await until(async () => (await page.locator('[data-testid="data-message"]').innerText()).startsWith('Import failed: '), 5000, 'the failure');
});

test('about: the version the shell reports', async () => {
  const { page } = await openSettings();
  await page.getByRole('tab', { name: /About/ }).click();
  await until(async () => (await page.locator('[data-testid="version"]').innerText()) === 'v1.4.1', 3000, 'v1.4.1');
});

test('start buttons ask once per press: a double click on Restart as administrator', async () => {
  const { page, named } = await openSettings();
  await page.getByRole('tab', { name: /System/ }).click();
  await page.getByRole('button', { name: /Restart as administrator/ }).dblclick();
  await page.locator('[data-testid="elevate-error"]').waitFor();
  await sleep(500);
  assert.equal(named('restart_elevated').length, 1);
});
