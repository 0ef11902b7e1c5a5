// The page's modal dialogs with real key presses: each opens with Enter on its opener and takes
// the focus, Tab and Shift+Tab past its last and first controls stay inside it, and when it
// closes the focus is back on its opener; Escape closes the dialogs that have the dialog keys.
// And <html lang> follows the language at start and at every switch.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { until } from './program.mjs';
import { open } from './page_session.mjs';
import { openSeeded } from './languages_scan.mjs';

const DIALOG = '[role="dialog"][aria-modal="true"], [role="alertdialog"][aria-modal="true"]';

// Where the focus is: inside the topmost modal dialog, on the element marked as the opener, or elsewhere.
const focusState = (page) =>
  page.evaluate((selector) => {
    const dialogs = [...document.querySelectorAll(selector)];
    const top = dialogs[dialogs.length - 1];
    const active = document.activeElement;
    return {
      dialogs: dialogs.length,
      inside: !!top && top.contains(active),
      opener: !!active && active.hasAttribute('data-opener-under-test'),
      named: !!top && ((top.getAttribute('aria-labelledby') && document.getElementById(top.getAttribute('aria-labelledby'))?.textContent.trim() !== '') || !!top.getAttribute('aria-label')),
      controls: top ? [...top.querySelectorAll('a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])')].filter((e) => e.getClientRects().length > 0).length : 0,
      active: active ? active.outerHTML.slice(0, 120) : null,
    };
  }, DIALOG);

// Opens the dialog with Enter on `opener`, checks the focus rules, closes it with `close`.
async function check(page, name, opener, { close, beforeEnter } = {}) {
  await opener.evaluate((el) => el.setAttribute('data-opener-under-test', ''));
  await opener.focus();
  if (beforeEnter) beforeEnter();
  await page.keyboard.press('Enter');
  await until(async () => (await focusState(page)).dialogs > 0, 10000, `${name} open`);
  let state = await until(async () => {
    const s = await focusState(page);
    return s.inside && s;
  }, 5000, `the focus inside ${name}`).catch(async () => assert.fail(`${name}: the focus is not inside: ${JSON.stringify(await focusState(page))}`));
  assert.ok(state.named, `${name} has a name`);
  const presses = state.controls + 2;
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      state = await focusState(page);
      assert.ok(state.inside, `${name}: ${key} no. ${i + 1} of ${presses} left the dialog (focus on ${state.active})`);
    }
  }
  await close();
  await until(async () => (await focusState(page)).dialogs === 0, 5000, `${name} closed`);
  state = await focusState(page);
  assert.ok(state.opener, `${name}: the focus is back on its opener (it is on ${state.active})`);
  await opener.evaluate((el) => el.removeAttribute('data-opener-under-test'));
}

const view = async (page, id) => {
  await page.locator(`button[data-view="${id}"]`).click();
  await page.locator(`main[data-view="${id}"]`).waitFor();
};
const escape = (page) => () => page.keyboard.press('Escape');
// A keyless editor closes with its Cancel button, pressed from the keyboard.
const cancelButton = (page, testId, name = 'Cancel') => async () => {
  await page.locator(`[data-testid="${testId}"]`).getByRole('button', { name, exact: true }).focus();
  await page.keyboard.press('Enter');
};

test('launcher: the entry editor (keyless) and the removal confirmation', async () => {
  const { page, named, problems } = await openSeeded();
  await view(page, 'launcher');
  await page.locator('[data-testid="ql-entry"]').first().waitFor();
  await check(page, 'the entry editor', page.locator('[data-testid="launcher"] button', { hasText: '＋' }).first(), { close: cancelButton(page, 'ql-editor') });
  // Keyless: Escape leaves the editor open.
  await page.locator('[data-testid="launcher"] button', { hasText: '＋' }).first().focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-testid="ql-editor"]').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('[data-testid="ql-editor"]').count(), 1, 'Escape does not close the entry editor');
  await cancelButton(page, 'ql-editor')();
  await page.locator('[data-testid="ql-editor"]').waitFor({ state: 'detached' });
  const remove = page.locator('[data-testid="ql-entry"]').first().getByRole('button', { name: /Remove/ });
  await check(page, 'the removal confirmation', remove, { close: escape(page) });
  // Enter on the confirmation's Cancel, reached with Tab, cancels: the dialog keys leave a focused button its own Enter.
  await remove.focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('[data-testid="confirm-dialog"]');
  await dialog.waitFor();
  for (let i = 0; i < 5 && !(await dialog.getByRole('button', { name: 'Cancel' }).evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(named('launcher_remove').length, 0, 'Enter on Cancel removes nothing');
  assert.deepEqual(problems, []);
});

test('rules: the rule editor (keyless) and the deletion confirmation', async () => {
  const { page, problems } = await openSeeded();
  await view(page, 'ruleengine');
  await page.locator('[data-testid="re-rule"]').first().waitFor();
  await check(page, 'the rule editor', page.locator('[data-testid="ruleengine"] button', { hasText: '＋' }).first(), { close: cancelButton(page, 're-editor') });
  await check(page, 'the deletion confirmation', page.locator('[data-testid="re-rule"]').first().getByRole('button', { name: 'Delete', exact: true }), { close: escape(page) });
  assert.deepEqual(problems, []);
});

test('virtual folders: the new-folder dialog and the deletion confirmation', async () => {
  const { page, problems } = await openSeeded();
  await view(page, 'virtualdir');
  await page.locator('[data-testid="vd-dir"]').first().waitFor();
  await check(page, 'the new-folder dialog', page.locator('[data-testid="virtualdir"] button', { hasText: '＋' }).first(), { close: escape(page) });
  await check(page, 'the deletion confirmation', page.locator('[data-testid="vd-dir"]').first().getByRole('button', { name: 'Delete', exact: true }), { close: escape(page) });
  assert.deepEqual(problems, []);
});

test('activity log: the settings dialog, closed with Escape', async () => {
  const { page, problems } = await openSeeded();
  await view(page, 'activitylog');
  await page.locator('[data-testid="alog-row"]').first().waitFor();
  await check(page, 'the settings dialog', page.locator('.alog-actions button', { hasText: '⚙️' }), { close: escape(page) });
  assert.deepEqual(problems, []);
});

test('settings: the import dialog after a picked file, closed with Escape', async () => {
  const { page, base, named, problems } = await openSeeded();
  await view(page, 'settings');
  await page.locator('[data-testid="settings"] [role="tab"]').nth(1).click();
  await check(page, 'the import dialog', page.locator('[data-testid="settings"] button', { hasText: '📥' }), {
    beforeEnter: () => page.once('dialog', (d) => d.accept(join(base, 'import.json'))),
    close: escape(page),
  });
  assert.equal(named('config_import').length, 0, 'Escape imports nothing');
  assert.deepEqual(problems, []);
});

test('<html lang> follows the language: the stored one at start, then every switch in Settings', async () => {
  const { page, named } = await open({
    languages: ['en-US'],
    before: async (call) => assert.equal((await call('set_language', { lang: 'ja' })).status, 200),
  });
  const lang = () => page.evaluate(() => document.documentElement.lang);
  await until(async () => (await lang()) === 'ja', 5000, 'lang ja at start');
  await view(page, 'settings');
  for (const [code, label] of [
    ['de', 'Deutsch'],
    ['zh-CN', '简体中文'],
    ['en', 'English'],
  ]) {
    await page.locator('[data-testid="settings"] button', { hasText: label }).first().click();
    await until(() => named('set_language').some((c) => c.args.lang === code), 5000, `set_language ${code}`);
    await until(async () => (await lang()) === code, 5000, `lang ${code}`);
  }
});
