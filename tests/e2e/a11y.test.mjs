// axe-core (WCAG 2.0 and 2.1, A and AA) over every view, tab, editor and dialog of the page, on a
// program whose data holds one record of each kind: no serious or critical finding other than
// colour contrast (the theme's colours are the design's). axe is served from the page's own
// origin, as the page's content policy allows only its own scripts.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { until } from './program.mjs';
import { openSeeded, SPINNERS } from './languages_scan.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const AXE_PATH = '/__axe-core.js';
const IGNORED = new Set(['color-contrast', 'color-contrast-enhanced']);

// Serves axe from the page's origin and adds it as a script element (once per document).
export async function injectAxe(page, origin) {
  await page.route(new URL(AXE_PATH, origin).href, (route) => route.fulfill({ status: 200, contentType: 'application/javascript', body: AXE_SOURCE }));
  const add = async () => {
    if (await page.evaluate(() => typeof window.axe === 'object')) return;
    await page.addScriptTag({ url: AXE_PATH });
    await page.waitForFunction(() => typeof window.axe === 'object');
  };
  await add();
  return add;
}

// The serious and critical findings of one axe run, colour contrast left out.
async function audit(page) {
  const results = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }, resultTypes: ['violations'] }),
  );
  return results.violations
    .filter((v) => (v.impact === 'serious' || v.impact === 'critical') && !IGNORED.has(v.id))
    .map((v) => ({ rule: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 160), summary: n.failureSummary })) }));
}

// Walks the page, running axe at every stop; answers the findings by stop.
async function walkAll(session) {
  const { page, address, base } = session;
  const ensureAxe = await injectAxe(page, address.origin);
  const found = [];
  const stop = async (where) => {
    await until(async () => (await page.locator(SPINNERS).count()) === 0, 15000, 'the first answers').catch(() => {});
    await ensureAxe();
    const findings = await audit(page);
    if (findings.length > 0) found.push({ where, findings });
  };
  const view = async (id) => {
    await page.locator(`button[data-view="${id}"]`).click();
    await page.locator(`main[data-view="${id}"]`).waitFor();
  };
  const closeWith = async (testId, button) => {
    const dialog = page.locator(`[data-testid="${testId}"]`);
    await dialog.locator('button', { hasText: button }).last().click();
    await dialog.waitFor({ state: 'detached', timeout: 5000 });
  };
  const tabs = async (where) => {
    for (const tab of await page.locator('main [role="tab"]').all()) {
      if (!(await tab.isVisible())) continue;
      await tab.click();
      await stop(`${where}: tab "${(await tab.innerText()).trim()}"`);
    }
  };

  await view('launcher');
  await page.locator('[data-testid="ql-entry"]').first().waitFor();
  await stop('launcher');
  await page.locator('[data-testid="launcher"] button', { hasText: '＋' }).first().click();
  await page.locator('[data-testid="ql-editor"]').waitFor();
  await stop('launcher: entry editor');
  await page.locator('[data-testid="ql-editor"] button[aria-label="close"]').click();
  await page.locator('[data-testid="ql-entry"]').first().getByRole('button', { name: /Remove/ }).click();
  await page.locator('[data-testid="confirm-dialog"]').waitFor();
  await stop('launcher: removal confirmation');
  await closeWith('confirm-dialog', 'Cancel');

  await view('ruleengine');
  await page.locator('[data-testid="re-rule"]').first().waitFor();
  await stop('ruleengine');
  await page.locator('[data-testid="ruleengine"] button', { hasText: '＋' }).first().click();
  await page.locator('[data-testid="re-editor"]').waitFor();
  await stop('ruleengine: rule editor');
  await closeWith('re-editor', 'Cancel');
  await page.locator('[data-testid="re-rule"] button', { hasText: /^Delete$/ }).first().click();
  await page.locator('[data-testid="confirm-dialog"]').waitFor();
  await stop('ruleengine: deletion confirmation');
  await closeWith('confirm-dialog', 'Cancel');

  await view('virtualdir');
  await page.locator('[data-testid="vd-dir"]').first().waitFor();
  await stop('virtualdir');
  await page.locator('[data-testid="virtualdir"] button', { hasText: '＋' }).first().click();
  await page.locator('[data-testid="vd-new-folder"]').waitFor();
  await stop('virtualdir: new-folder dialog');
  await page.keyboard.press('Escape');
  await page.locator('[data-testid="vd-new-folder"]').waitFor({ state: 'detached' });
  await page.locator('[data-testid="virtualdir"] button', { hasText: '🔗' }).first().click();
  await page.locator('[data-testid="vd-link-panel"]').waitFor();
  await stop('virtualdir: link panel');
  await closeWith('vd-link-panel', 'Cancel');
  await page.locator('[data-testid="vd-dir"] button', { hasText: /^Delete$/ }).first().click();
  await page.locator('[data-testid="confirm-dialog"]').waitFor();
  await stop('virtualdir: deletion confirmation');
  await closeWith('confirm-dialog', 'Cancel');

  for (const id of ['organizer', 'cleanengine', 'diskguard', 'encryptor', 'smartdelete']) {
    await view(id);
    await stop(id);
    await tabs(id);
  }

  await view('activitylog');
  await page.locator('[data-testid="alog-row"]').first().waitFor();
  await stop('activitylog');
  await page.locator('.alog-actions button', { hasText: '⚙️' }).click();
  await page.locator('[data-testid="alog-settings"]').waitFor();
  await stop('activitylog: settings dialog');
  await closeWith('alog-settings', 'Cancel');

  await view('help');
  await page.locator('.help-q-button').first().click();
  await stop('help');

  await view('settings');
  await stop('settings');
  await tabs('settings');
  await page.locator('[data-testid="settings"] [role="tab"]').nth(1).click();
  page.once('dialog', (d) => d.accept(join(base, 'import.json')));
  await page.locator('[data-testid="settings"] button', { hasText: '📥' }).click();
  await page.locator('[data-testid="import-mode"]').waitFor();
  await stop('settings: import dialog');
  return found;
}

test('axe: no serious or critical finding other than colour contrast on any view, tab, editor or dialog', async () => {
  const session = await openSeeded();
  const found = await walkAll(session);
  const out = new URL('./output/', import.meta.url).pathname;
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, 'a11y-findings.json'), JSON.stringify(found, null, 2));
  const lines = found.flatMap(({ where, findings }) => findings.map((f) => `${where}: ${f.rule} (${f.impact}) ${f.nodes.map((n) => n.target).join(', ')}`));
  assert.deepEqual(lines, []);
  assert.deepEqual(session.problems, []);
});
