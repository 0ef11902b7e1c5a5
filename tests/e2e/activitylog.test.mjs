// The activity log view in headless Chromium against `kestrav --headless`, each scenario with
// its own data folder; rows of modules not built yet are seeded straight into kestrav.db.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { run, sleep, until } from './program.mjs';
import { open } from './page_session.mjs';

async function seed(dataDir, rows) {
  const values = rows
    .map(([ts, module, action, detail, success, error]) =>
      `(${ts}, '${module}', '${action}', ${detail === null ? 'NULL' : `'${detail}'`}, ${success ? 1 : 0}, ${error ? `'${error}'` : 'NULL'})`)
    .join(',');
  // The program may still be writing its start-up rows: wait for the lock rather than fail.
  await run('sqlite3', ['-cmd', '.timeout 20000', join(dataDir, 'kestrav.db'), `INSERT INTO operation_logs (timestamp, module, action, detail, success, error_msg) VALUES ${values};`]);
}

async function openLog(options = {}) {
  const session = await open({ languages: ['en-US'], ...options });
  if (options.rows) await seed(session.dataDir, options.rows);
  await session.page.locator('button[data-view="activitylog"]').click();
  await session.page.locator('[data-testid="activity-log"]').waitFor();
  return session;
}

const lastQuery = (named) => named('log_query').at(-1).args.request;

test('a fresh log is empty; a configuration import shows as a ✓ row', async () => {
  const { page, call, named } = await openLog();
  await page.locator('[data-testid="alog-empty"]').waitFor();
  assert.equal(await page.locator('[data-testid="alog-empty"]').innerText(), 'No log entries yet');
  await page.locator('[data-testid="alog-stats"]').waitFor();
  assert.match(await page.locator('[data-testid="alog-stats"]').innerText(), /~0 KB/);
  assert.equal(await page.locator('[data-testid="alog-since"]').count(), 0);
  assert.match(await page.locator('.pagination-total').innerText(), /^0 total$/);

  const exported = await call('config_export');
  assert.equal((await call('config_import', { config: exported.value, mode: 'merge' })).status, 200);
  const queries = named('log_query').length;
  await page.getByRole('button', { name: 'Search' }).click();
  await until(() => named('log_query').length > queries, 5000, 'the reload');
  const row = page.locator('[data-testid="alog-row"]');
  await row.waitFor();
  assert.equal(await row.count(), 1);
  assert.equal(await row.locator('.text-success').innerText(), '✓');
  assert.equal(await row.locator('.alog-pill').innerText(), 'Config');
  assert.equal(await row.locator('b').innerText(), 'Import Config');
  assert.match(await row.locator('.alog-note').innerText(), /^mode=merge launcher=/);
});

test('filters: module, status and typed text reach log_query; Reset empties all five', async () => {
  const { page, named } = await openLog({
    rows: [
      [100, 'encryptor', 'encrypt', 'abc one', 1, null],
      [200, 'encryptor', 'decrypt', 'abc two', 0, 'bad key'],
      [300, 'junk_cleaner', 'clean', 'x', 1, null],
    ],
  });
  await until(() => named('log_query').length > 0, 5000, 'the first query');
  await page.getByLabel('module').selectOption({ label: 'Encryptor' });
  await until(() => lastQuery(named).module === 'encryptor', 5000, 'the module query');
  assert.deepEqual(lastQuery(named), {
    module: 'encryptor', success: null, search: null, ts_from: null, ts_to: null, limit: 10, offset: 0,
  });
  await page.getByLabel('status').selectOption('failed');
  await until(() => lastQuery(named).success === false, 5000, 'the status query');

  const before = named('log_query').length;
  await page.getByLabel('search').pressSequentially('abc', { delay: 30 });
  await until(() => lastQuery(named).search === 'abc', 5000, 'the search query');
  assert.deepEqual(named('log_query').slice(before).map((c) => c.args.request.search), ['a', 'ab', 'abc']);
  await until(async () => (await page.locator('[data-testid="alog-row"]').count()) === 1, 5000, 'the answer shown');
  assert.match(await page.locator('[data-testid="alog-row"]').innerText(), /Decrypt File[\s\S]*bad key/);
  assert.equal(await page.locator('.alog-row-failed .text-error').first().innerText(), '✗');

  await page.getByLabel('from', { exact: true }).fill('2025-01-01');
  await page.getByRole('button', { name: '✕ Reset' }).click();
  await until(() => lastQuery(named).module === null && lastQuery(named).search === null, 5000, 'the reset query');
  assert.deepEqual(lastQuery(named), { module: null, success: null, search: null, ts_from: null, ts_to: null, limit: 10, offset: 0 });
  assert.equal(await page.getByRole('button', { name: '✕ Reset' }).count(), 0);
  // Names the tables do not list are shown as stored.
  await until(async () => (await page.locator('[data-testid="alog-row"]').count()) === 3, 5000, 'all rows');
  assert.match(await page.locator('[data-testid="alog-row"]').first().innerText(), /junk_cleaner[\s\S]*clean/);
});

test('in Tokyo, from = to = 5 March 2025 keeps exactly that local day', async () => {
  // 23:59:59 on 4 March, 00:00:00 and 23:59:59 on 5 March, 00:00:00 on 6 March (UTC+9).
  const { page, named } = await openLog({
    timezoneId: 'Asia/Tokyo',
    locale: 'en-US',
    rows: [
      [1741100399, 'config', 'import', 'before', 1, null],
      [1741100400, 'config', 'import', 'first', 1, null],
      [1741186799, 'config', 'import', 'last', 1, null],
      [1741186800, 'config', 'import', 'after', 1, null],
    ],
  });
  await page.getByLabel('from', { exact: true }).fill('2025-03-05');
  await page.getByLabel('to', { exact: true }).fill('2025-03-05');
  await until(() => lastQuery(named).ts_to !== null && lastQuery(named).ts_from !== null, 5000, 'the dated query');
  assert.equal(lastQuery(named).ts_from, 1741100400);
  assert.equal(lastQuery(named).ts_to, 1741186799);
  await until(async () => (await page.locator('.pagination-total').innerText()) === '2 total', 5000, '2 total');
  const notes = await page.locator('[data-testid="alog-row"] .alog-note').allInnerTexts();
  assert.deepEqual(notes, ['last', 'first']);
});

test('paging, the page size, and clearing only after the confirmation', async () => {
  const rows = Array.from({ length: 120 }, (_, i) => [1000 + i, 'config', 'import', `row ${i}`, 1, null]);
  const { page, named } = await openLog({ rows });
  await until(async () => (await page.locator('.pagination-total').innerText()) === '120 total', 5000, '120 total');
  await page.getByRole('button', { name: '→' }).click();
  await page.getByRole('button', { name: '→' }).click();
  await until(() => lastQuery(named).offset === 20, 5000, 'page 3');
  assert.equal(await page.locator('.pagination-pages').innerText(), '3 / 12');
  await page.locator('.pagination-size').selectOption('50');
  await until(() => lastQuery(named).limit === 50, 5000, 'size 50');
  assert.equal(lastQuery(named).offset, 0);
  await until(async () => (await page.locator('.pagination-pages').innerText()) === '1 / 3', 5000, '1 / 3');

  const dialogs = [];
  page.once('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  await page.getByRole('button', { name: /Clear Log/ }).click();
  await until(() => dialogs.length === 1, 5000, 'the confirmation');
  assert.equal(dialogs[0], 'Clear all log entries? This cannot be undone.');
  await sleep(300);
  assert.equal(named('log_clear').length, 0);

  const stats = named('log_stats').length;
  page.once('dialog', (d) => d.accept());
  await page.getByRole('button', { name: /Clear Log/ }).click();
  await until(() => named('log_clear').length === 1, 5000, 'log_clear');
  await until(() => named('log_stats').length > stats, 5000, 'the statistics reloaded');
  await page.locator('[data-testid="alog-empty"]').waitFor();
  assert.equal(lastQuery(named).offset, 0);
});

test('settings: typed values are held to their ranges, saved, and the back-end refusal is shown', async () => {
  const { page, named } = await openLog();
  await page.locator('.alog-actions').getByRole('button', { name: /Settings/ }).click();
  const dialog = page.locator('[data-testid="alog-settings"]');
  await dialog.waitFor();
  // The back-end's default replaces the dialog's starting 90 once it answers.
  await until(async () => (await dialog.getByLabel('disk threshold').inputValue()) === '97', 5000, 'the stored settings');
  for (const [typed, shown] of [['30', '50'], ['120', '99']]) {
    await dialog.getByLabel('disk threshold').fill(typed);
    assert.equal(await dialog.getByLabel('disk threshold').inputValue(), shown, typed);
  }
  await dialog.getByLabel('disk threshold').fill('90');
  await dialog.getByLabel('retain days').fill('');
  assert.equal(await dialog.getByLabel('retain days').inputValue(), '0');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await until(() => named('log_save_config').length === 1, 5000, 'log_save_config');
  assert.deepEqual(named('log_save_config')[0].args, {
    config: { enabled: true, retain_days: 0, max_size_mb: 50, disk_usage_threshold_pct: 90 },
  });
  await dialog.getByText('✓ Saved').waitFor();
  const savedAt = Date.now();
  await dialog.getByText('✓ Saved').waitFor({ state: 'detached', timeout: 4000 });
  const shownFor = Date.now() - savedAt;
  assert.ok(shownFor > 1500 && shownFor < 3000, `the note showed for ${shownFor} ms`);

  await dialog.getByLabel('retain days').fill('4000');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await page.locator('[data-testid="alog-error"]').waitFor();
  assert.equal(await page.locator('[data-testid="alog-error"] span').textContent(), ' 3650 10');
});

test('the settings dialog takes the focus and keeps it; Escape closes it and the focus is back on its opener', async () => {
  const { page } = await openLog();
  const opener = page.locator('.alog-actions').getByRole('button', { name: /Settings/ });
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: /Log Settings/ });
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('data-testid'), 'alog-settings');
  const inside = () => page.evaluate(() => document.querySelector('[data-testid="alog-settings"]').contains(document.activeElement));
  assert.ok(await inside(), 'the focus moved into the dialog');
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.ok(await inside(), `the focus stayed inside after ${key}`);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.ok(await opener.evaluate((button) => button === document.activeElement), 'the focus is back on Settings');
});
