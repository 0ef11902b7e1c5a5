// The rule view's Stop button while the run waits for a file that is still being written (a
// download in progress), in headless Chromium against `kestrav --headless`.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { open, cleanups } from './page_session.mjs';

const fields = (over) => ({
  name: 'r', watch_path: '', pattern: '*', pattern_type: 'glob', action_type: 'move', target_path: '', schedule_secs: 0,
  schedule_time: '', tag: '', recursive: false, preserve_structure: false, exclude_dirs: '', conditions: '[]',
  condition_logic: 'and', skip_duplicates: false, preserve_timestamps: false, ...over,
});

test('Stop ends a run that waits for a growing file: the row leaves its running state at once', async () => {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-rulestop-'));
  const F = join(base, 'F');
  const T = join(base, 'T');
  for (const dir of [F, T]) mkdirSync(dir, { recursive: true });
  const growing = join(F, 'movie.part');
  writeFileSync(growing, 'start');
  const writer = setInterval(() => appendFileSync(growing, 'more'), 100);
  cleanups.push(() => {
    clearInterval(writer);
    rmSync(base, { recursive: true, force: true });
  });

  const { page, named } = await open({
    languages: ['en-US'],
    before: async (call) => {
      const r = await call('rule_create', { request: fields({ name: 'Downloads', watch_path: F, target_path: T }) });
      assert.equal(r.status, 200, JSON.stringify(r.value));
      // Switched off, so that only the run acts on the folder.
      const off = await call('rule_toggle', { request: { id: r.value.id, enabled: false } });
      assert.equal(off.status, 200, JSON.stringify(off.value));
    },
  });
  await page.locator('button[data-view="ruleengine"]').click();
  const row = page.locator('[data-testid="re-rule"][data-name="Downloads"]');
  await row.waitFor();

  await row.getByRole('button', { name: 'Run', exact: true }).click();
  const stop = row.getByRole('button', { name: 'Stop', exact: true });
  await stop.waitFor({ timeout: 5000 });
  await until(() => named('rule_run_now').length === 1, 5000, 'rule_run_now');
  // A quiet file would be moved by now; the growing one keeps the run waiting (up to 30 s).
  await sleep(1500);
  assert.equal(await stop.isVisible(), true, 'the run still waits for the growing file');

  await stop.click();
  const stoppedAt = Date.now();
  await until(() => named('rule_stop_run').length === 1, 5000, 'rule_stop_run');
  await row.getByRole('button', { name: 'Run', exact: true }).waitFor({ timeout: 3000 });
  const took = Date.now() - stoppedAt;
  assert.ok(took < 3000, `the row left its running state ${took} ms after Stop`);
  assert.equal(await stop.count(), 0);
  assert.ok(existsSync(growing), 'the growing file stays where it is');
  assert.equal(existsSync(join(T, 'movie.part')), false);

  // The log tells the stop as a stop, not as a success.
  const logRow = page.locator('[data-testid="re-log-row"]', { hasText: 'Downloads' });
  await until(async () => (await logRow.count()) === 1, 5000, 'the stopped run in the log');
  assert.equal(await logRow.locator('[data-testid="re-log-text"]').innerText(), 'Stopped');
  assert.equal(await logRow.locator('[data-testid="re-log-mark"]').getAttribute('data-mark'), 'stopped');
  assert.notEqual(await logRow.locator('[data-testid="re-log-mark"]').innerText(), '✓');
});

test('a watching rule that moves one file shows one row for it', async () => {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-rulewatch-'));
  const F = join(base, 'F');
  const T = join(base, 'T');
  for (const dir of [F, T]) mkdirSync(dir, { recursive: true });
  cleanups.push(() => rmSync(base, { recursive: true, force: true }));
  const { page } = await open({
    languages: ['en-US'],
    before: async (call) => {
      const r = await call('rule_create', { request: fields({ name: 'Inbox', watch_path: F, target_path: T }) });
      assert.equal(r.status, 200, JSON.stringify(r.value));
    },
  });
  await page.locator('button[data-view="ruleengine"]').click();
  await page.locator('[data-testid="re-rule"][data-name="Inbox"] [data-testid="re-watching"]').waitFor({ timeout: 10000 });

  // Written in pieces, as a program saves: several change events for the one file.
  const file = join(F, 'report.txt');
  writeFileSync(file, 'first part\n');
  appendFileSync(file, 'second part\n');
  await until(() => existsSync(join(T, 'report.txt')) && !existsSync(file), 15000, 'the move');
  const rows = page.locator('[data-testid="re-log-row"]', { hasText: 'report.txt' });
  await until(async () => (await rows.count()) >= 1, 5000, 'the row of the move');
  // Later events of the same file, after the move, add nothing.
  await sleep(4000);
  assert.deepEqual(await rows.locator('[data-testid="re-log-mark"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-mark'))), ['success']);
  assert.equal(readFileSync(join(T, 'report.txt'), 'utf8'), 'first part\nsecond part\n');
});

test('a run waiting for a folder an encryption holds says so beside the rule, and Stop ends the wait', async () => {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-rulewait-'));
  const F = join(base, 'F');
  const T = join(base, 'T');
  const pauses = join(base, 'pauses');
  for (const dir of [F, T, pauses]) mkdirSync(dir, { recursive: true });
  for (const name of ['a.txt', 'b.txt']) writeFileSync(join(F, name), 'x'.repeat(4096));
  let call;
  cleanups.push(() => rmSync(base, { recursive: true, force: true }));
  const session = await open({
    languages: ['en-US'],
    env: { KESTRAV_PAUSE_POINT: 'erase-between-passes', KESTRAV_PAUSE_DIR: pauses },
    before: async (c) => {
      call = c;
      const r = await c('rule_create', { request: fields({ name: 'Vault', watch_path: F, target_path: T }) });
      assert.equal(r.status, 200, JSON.stringify(r.value));
      const off = await c('rule_toggle', { request: { id: r.value.id, enabled: false } });
      assert.equal(off.status, 200, JSON.stringify(off.value));
    },
  });
  const { page, named } = session;
  const encrypting = call('encrypt_folder', { request: { path: F, password: 'pw', secure_erase: true, task_id: 'vault' } });
  // Let go before the program is stopped, whatever the test did (the list runs last first).
  const letGo = async () => {
    writeFileSync(join(pauses, 'erase-between-passes.go'), '');
    return encrypting;
  };
  cleanups.push(letGo);
  await until(() => existsSync(join(pauses, 'erase-between-passes.reached')), 10000, 'the erase under way');
  await page.locator('button[data-view="ruleengine"]').click();
  const row = page.locator('[data-testid="re-rule"][data-name="Vault"]');
  await row.waitFor();

  await row.getByRole('button', { name: 'Run', exact: true }).click();
  const waiting = row.locator('[data-testid="re-waiting"]');
  await waiting.waitFor({ timeout: 5000 });
  const text = (await waiting.innerText()).trim();
  assert.ok(text.startsWith(`Waiting for ${F}/`), text);
  assert.ok(text.endsWith(`: in use by encrypt_folder ${F}`), text);

  await row.getByRole('button', { name: 'Stop', exact: true }).click();
  await until(() => named('rule_stop_run').length === 1, 5000, 'rule_stop_run');
  await row.getByRole('button', { name: 'Run', exact: true }).waitFor({ timeout: 5000 });
  await waiting.waitFor({ state: 'detached', timeout: 5000 });
  assert.deepEqual(readdirSync(T), [], 'nothing moved while the folder was held');
  assert.equal((await letGo()).status, 200);
});
