// The cleaning view in headless Chromium against `kestrav --headless`: empty files with their
// confirmation, junk categories by safety, the Trash's figures and emptying, cold files, and
// duplicates with the question before a permanent delete. Every junk root and the Trash point at
// fixtures of the test.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { removeRoot, run, sleep, tempRoot, until } from './program.mjs';
import { cleanups, open } from './page_session.mjs';

const CLEAN_ID = /^clean_\d{13}_[0-9a-z]{7}$/;
const JUNK_ID = /^junk_\d{13}_[0-9a-z]{7}$/;
const TASK_ID = /^task_\d{13}_[0-9a-z]{7}$/;
const DUP_ID = /^dup_scan_\d{13}$/;
const PERMANENT = 'Files will be permanently deleted and cannot be recovered';

// Fixture folders for the junk roots, removed after the file; `root` of the session holds HOME.
function junkEnv() {
  const J = tempRoot('clean');
  cleanups.push(async () => removeRoot(J));
  const dirs = { home: join(J, 'home'), cache: join(J, 'cache'), state: join(J, 'state'), tmp: join(J, 'tmp'), systmp: join(J, 'systmp') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  const env = { HOME: dirs.home, XDG_CACHE_HOME: dirs.cache, XDG_STATE_HOME: dirs.state, TMPDIR: dirs.tmp, KESTRAV_SYSTEM_TEMP: dirs.systmp };
  // The temporary folders offer only what was left alone for a day: the scan's clock runs two
  // days on, so that the fixture's files, just made, count as left over.
  env.KESTRAV_TEST_JUNK_NOW = String(Math.floor(Date.now() / 1000) + 2 * 86400);
  return { J, dirs, env };
}

async function openTab(tab, env) {
  const session = await open({ languages: ['en-US'], env });
  await session.page.locator('button[data-view="cleanengine"]').click();
  await session.page.locator('[data-testid="cleanengine"]').waitFor();
  await session.page.locator(`[data-testid="cleanengine"] [data-tab="${tab}"]`).click();
  return session;
}

test('empty files: two folders with an exclude, a confirmation naming eight files, Escape sends nothing', async () => {
  const { env } = junkEnv();
  const { page, named, root } = await openTab('empty', env);
  const F = join(root, 'F');
  mkdirSync(join(F, 'a', 'keep'), { recursive: true });
  mkdirSync(join(F, 'b'), { recursive: true });
  const inA = ['a\\b.txt', ...Array.from({ length: 7 }, (_, i) => `e0${i + 1}`)];
  const inB = ['e08', 'e09', 'e10', 'e11'];
  for (const n of inA) writeFileSync(join(F, 'a', n), '');
  for (const n of inB) writeFileSync(join(F, 'b', n), '');
  writeFileSync(join(F, 'a', 'keep', 'skipped'), '');
  writeFileSync(join(F, 'a', 'full.txt'), 'not empty');

  await page.locator('[data-testid="ce-empty-source"] textarea').fill(`${join(F, 'a')}\n${join(F, 'b')}`);
  await page.locator('[data-testid="ce-empty-exclude"]').fill(join(F, 'a', 'keep'));
  await page.locator('[data-testid="ce-empty-scan"]').click();
  await page.locator('[data-testid="ce-result"] [data-testid="ce-row"]').first().waitFor({ timeout: 10000 });
  assert.deepEqual(
    named('clean_scan').map((c) => c.args),
    [join(F, 'a'), join(F, 'b')].map((path) => ({ request: { path, exclude_paths: [join(F, 'a', 'keep')], recursive: true } })),
  );
  const rows = page.locator('[data-testid="ce-row"]');
  assert.equal(await rows.count(), 12);
  const listed = await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-path')));
  assert.deepEqual([...listed].sort(), [...inA.map((n) => join(F, 'a', n)), ...inB.map((n) => join(F, 'b', n))].sort());
  assert.ok(listed.slice(0, 8).every((p) => p.startsWith(join(F, 'a') + '/')), 'the first folder comes first');
  assert.equal(await page.locator('[data-testid="ce-row"] input:checked').count(), 12);
  assert.match(await rows.first().innerText(), /\b0 B\b/);

  await page.locator('[data-testid="ce-delete-selected"]').click();
  const dialog = page.locator('[data-testid="ce-confirm"]');
  await dialog.waitFor();
  assert.ok((await dialog.innerText()).startsWith('Delete 12 selected file(s)? File names may carry meaning (e.g. MD5 hashes).'));
  const names = listed.slice(0, 8).map((p) => p.slice(p.lastIndexOf('/') + 1));
  assert.ok(names.includes('a\\b.txt'), 'a backslash stays part of the name');
  assert.equal(await page.locator('[data-testid="ce-confirm-detail"]').innerText(), [...names, '… +4'].join('\n'));
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await sleep(200);
  assert.equal(named('clean_execute').length, 0);

  await page.locator('[data-testid="ce-delete-selected"]').click();
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await page.locator('[data-testid="ce-report"]').waitFor({ timeout: 10000 });
  const request = named('clean_execute')[0].args.request;
  assert.deepEqual(request.files, listed);
  assert.match(request.task_id, CLEAN_ID);
  assert.match(await page.locator('[data-testid="ce-report"]').innerText(), /Deleted: 12/);
  assert.equal(await rows.count(), 0);
  assert.equal(existsSync(join(F, 'a', 'e01')), false);
  assert.equal(existsSync(join(F, 'a', 'keep', 'skipped')), true);

  // A folder that is gone: the path check's text, nothing scanned.
  await page.locator('[data-testid="ce-empty-source"] textarea').fill(join(F, 'missing'));
  await page.locator('[data-testid="ce-empty-scan"]').click();
  await until(async () => (await page.locator('[data-testid="ce-alert"]').innerText()).includes(`Path does not exist: ${join(F, 'missing')}`), 5000, 'the refusal');
  assert.equal(named('clean_scan').length, 2);
});

test('a deletion followed from another view, in German: the background line keeps its default text', async () => {
  const { env } = junkEnv();
  const session = await open({ languages: ['de-DE'], env });
  const { page, named, root } = session;
  await page.locator('button[data-view="cleanengine"]').click();
  await page.locator('[data-testid="ce-empty"]').waitFor();
  // Empty files of one name in many folders, as packages leave them: each goes to the Trash under
  // the next free numbered name, so the deletion slows as it goes and outlasts a trip elsewhere.
  const N = 3000;
  const F = join(root, 'F', 'many');
  for (let i = 0; i < N; i++) {
    mkdirSync(join(F, `d${i}`), { recursive: true });
    writeFileSync(join(F, `d${i}`, '__init__.py'), '');
  }

  await page.locator('[data-testid="ce-empty-source"] textarea').fill(F);
  await page.locator('[data-testid="ce-empty-scan"]').click();
  await page.locator('[data-testid="ce-result"] [data-testid="ce-row"]').first().waitFor({ timeout: 60000 });
  await page.locator('[data-testid="ce-delete-selected"]').click();
  const dialog = page.locator('[data-testid="ce-confirm"]');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Löschen' }).click();
  await until(() => named('clean_execute').length === 1, 5000, 'clean_execute');
  assert.equal(named('clean_execute')[0].args.request.files.length, N);

  await page.locator('button[data-view="help"]').click();
  const guard = page.locator('[data-testid="task-guard"]');
  await guard.waitFor();
  assert.match(await guard.innerText(), /Aufgabe läuft/);
  await guard.getByRole('button', { name: 'Trotzdem wechseln' }).click();
  await page.locator('[data-testid="help"]').waitFor();
  await page.locator('button[data-view="cleanengine"]').click();
  const line = page.locator('[data-testid="ce-background"]');
  await line.waitFor();
  assert.match(await line.innerText(), new RegExp(`^Task is running in background\\.\\.\\. \\d+ / ${N}$`));
  assert.equal(await page.locator('[data-testid="ce-empty-scan"]').isDisabled(), true);
  await line.waitFor({ state: 'detached', timeout: 60000 });
  await until(async () => !(await page.locator('[data-testid="ce-empty-scan"]').isDisabled()), 5000, 'idle again');
  assert.ok(readdirSync(F).every((d) => readdirSync(join(F, d)).length === 0), 'every file gone');
});

test('a long list of empty files is drawn in a window: scrolled to its end, one unticked, the rest deleted', async () => {
  const { env } = junkEnv();
  const { page, named, root, call } = await openTab('empty', env);
  assert.equal((await call('set_delete_to_trash', { enabled: false })).status, 200);
  const N = 1000;
  const F = join(root, 'F', 'long');
  mkdirSync(F, { recursive: true });
  const names = Array.from({ length: N }, (_, i) => `e${String(i).padStart(4, '0')}.txt`);
  for (const n of names) writeFileSync(join(F, n), '');

  await page.locator('[data-testid="ce-empty-source"] textarea').fill(F);
  await page.locator('[data-testid="ce-empty-scan"]').click();
  await until(async () => (await page.locator('[data-testid="ce-count"]').innerText().catch(() => '')) === `${N} empty files found`, 30000, 'the scan');
  const rows = page.locator('[data-testid="ce-row"]');
  const drawn = await rows.count();
  assert.ok(drawn > 0 && drawn < 50, `only the rows in sight are drawn (${drawn})`);
  assert.equal(await page.locator('[data-testid="ce-selected"]').innerText(), `${N} selected`);

  // The scan lists the files in its own order: the last of them is reached by scrolling.
  const order = (await call('clean_scan', { request: { path: F, exclude_paths: [], recursive: true } })).value.files.map((f) => f.path);
  const lastPath = order.at(-1);
  await page.locator('[data-testid="ce-rows"]').evaluate((box) => (box.scrollTop = box.scrollHeight));
  const last = page.locator(`[data-testid="ce-row"][data-path="${lastPath}"]`);
  await last.waitFor({ timeout: 10000 });
  assert.ok((await rows.count()) < 50);
  await last.locator('input[type="checkbox"]').uncheck();
  assert.equal(await page.locator('[data-testid="ce-selected"]').innerText(), `${N - 1} selected`);
  // Scrolled back up, the first row is drawn again and still ticked.
  await page.locator('[data-testid="ce-rows"]').evaluate((box) => (box.scrollTop = 0));
  await page.locator(`[data-testid="ce-row"][data-path="${order[0]}"] input:checked`).waitFor({ timeout: 10000 });

  await page.locator('[data-testid="ce-delete-selected"]').click();
  const dialog = page.locator('[data-testid="ce-confirm"]');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await page.locator('[data-testid="ce-report"]').waitFor({ timeout: 60000 });
  assert.equal(named('clean_execute')[0].args.request.files.length, N - 1);
  assert.ok(!named('clean_execute')[0].args.request.files.includes(lastPath));
  await until(async () => (await page.locator('[data-testid="ce-count"]').innerText()) === '1 empty files found', 10000, 'the one kept');
  assert.equal(await rows.count(), 1);
  assert.equal(await rows.first().getAttribute('data-path'), lastPath);
  assert.deepEqual(readdirSync(F), [lastPath.slice(lastPath.lastIndexOf('/') + 1)]);
});

test('empty folders: the nested badge, a single delete, the bulk question with full paths', async () => {
  const { env } = junkEnv();
  const { page, named, root } = await openTab('emptydirs', env);
  const F = join(root, 'F');
  for (const d of ['lone', 'outer/inner', 'more', 'full']) mkdirSync(join(F, d), { recursive: true });
  writeFileSync(join(F, 'full', 'kept.txt'), 'x');
  await page.locator('[data-testid="ce-dirs-source"] textarea').fill(F);
  await page.locator('[data-testid="ce-dirs-scan"]').click();
  await page.locator('[data-testid="ce-row"]').first().waitFor({ timeout: 10000 });
  assert.deepEqual(named('clean_scan_empty_dirs').map((c) => c.args), [{ request: { path: F, exclude_paths: [], recursive: true } }]);
  const rows = page.locator('[data-testid="ce-row"]');
  const paths = await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-path')));
  assert.deepEqual([...paths].sort(), ['lone', 'more', 'outer'].map((d) => join(F, d)).sort());
  assert.equal(await page.locator(`[data-testid="ce-row"][data-path="${join(F, 'outer')}"] [data-testid="ce-nested"]`).innerText(), 'Nested empty');
  assert.equal(await page.locator(`[data-testid="ce-row"][data-path="${join(F, 'lone')}"] [data-testid="ce-nested"]`).count(), 0);

  await page.locator(`[data-testid="ce-row"][data-path="${join(F, 'lone')}"] [data-testid="ce-row-delete"]`).click();
  const dialog = page.locator('[data-testid="ce-confirm"]');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /^Delete this empty folder\?/);
  assert.equal(await page.locator('[data-testid="ce-confirm-detail"]').innerText(), `lone\n${join(F, 'lone')}`);
  await page.keyboard.press('Enter');
  await until(async () => (await rows.count()) === 2, 5000, 'the folder gone');
  assert.deepEqual(named('clean_delete_empty_dir_single').map((c) => c.args), [{ path: join(F, 'lone') }]);

  await page.locator('[data-testid="ce-delete-selected"]').click();
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /^Delete 2 selected empty folder\(s\)\? Folders containing only empty subfolders will be removed entirely\./);
  const left = paths.filter((p) => p !== join(F, 'lone'));
  assert.equal(await page.locator('[data-testid="ce-confirm-detail"]').innerText(), left.join('\n'));
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await page.locator('[data-testid="ce-report"]').waitFor({ timeout: 10000 });
  const request = named('clean_execute_empty_dirs')[0].args.request;
  assert.deepEqual(request.files, left);
  assert.match(request.task_id, /^cleandir_\d{13}_[0-9a-z]{7}$/);
  assert.match(await page.locator('[data-testid="ce-report"]').innerText(), /Deleted: 2/);
  assert.deepEqual(readdirSync(F), ['full']);
});

test('cancelling an empty-file scan of two folders ends it at once: no result, the second folder never scanned', async () => {
  const { env } = junkEnv();
  const { page, named, root } = await openTab('empty', env);
  const big = join(root, 'big');
  const small = join(root, 'small');
  mkdirSync(small);
  writeFileSync(join(small, 'e'), '');
  // Enough entries that the first folder's scan is still running when Cancel is pressed.
  for (let d = 0; d < 60; d++) {
    mkdirSync(join(big, `d${d}`), { recursive: true });
    for (let i = 0; i < 500; i++) writeFileSync(join(big, `d${d}`, `f${i}`), '');
  }
  await page.locator('[data-testid="ce-empty-source"] textarea').fill(`${big}\n${small}`);
  await page.locator('[data-testid="ce-empty-scan"]').click();
  await page.locator('[data-testid="ce-empty-cancel"]').click();
  assert.equal(await page.locator('[data-testid="ce-empty-scan"]').isEnabled(), true, 'idle at once');
  assert.equal(await page.locator('[data-testid="ce-empty-cancel"]').count(), 0);
  await until(() => named('clean_scan').length >= 1, 5000, 'the first scan call');
  await sleep(4000);
  assert.equal(named('clean_scan').length, 1, 'no later folder');
  assert.equal(await page.locator('[data-testid="ce-result"]').count(), 0, 'the late answer dropped');
});

test('junk: only safe categories ticked; a risky path switches the question; the report stays through the rescan', async () => {
  const { dirs, env } = junkEnv();
  writeFileSync(join(dirs.tmp, 'scratch.tmp'), 'tmp!');
  writeFileSync(join(dirs.state, 'app.log'), 'a log line\n');
  const artifacts = join(dirs.home, 'Projects', 'app', 'node_modules');
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, 'lib.js'), 'module.exports = 1;\n');
  const { page, named, call } = await openTab('junk', env);
  const expected = (await call('junk_scan')).value;
  const ids = expected.categories.map((c) => c.id);
  assert.ok(['system_temp', 'logs', 'dev_artifacts'].every((id) => ids.includes(id)), ids.join());

  await page.locator('[data-testid="ce-junk-scan"]').click();
  await page.locator('[data-testid="ce-junk-result"]').waitFor({ timeout: 10000 });
  const cards = page.locator('[data-testid="ce-junk-cat"]');
  assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.getAttribute('data-id'))), ids);
  for (const c of expected.categories) {
    const card = page.locator(`[data-testid="ce-junk-cat"][data-id="${c.id}"]`);
    assert.equal(await card.getAttribute('data-state'), c.safety === 'safe' ? 'all' : 'none', c.id);
  }
  assert.match(await page.locator('[data-id="dev_artifacts"]').innerText(), /Dev Build Artifacts[\s\S]*Risky/);
  assert.match(await page.locator('[data-id="system_temp"]').innerText(), /System Temp Files[\s\S]*Safe/);

  const dev = page.locator('[data-testid="ce-junk-cat"][data-id="dev_artifacts"]');
  await dev.locator('[data-testid="ce-junk-details"]').click();
  await dev.locator(`[data-testid="ce-junk-path"][data-path="${artifacts}"] input`).check();
  await page.locator('[data-testid="ce-junk-clean"]').click();
  const dialog = page.locator('[data-testid="ce-confirm"]');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /risky category/);
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await until(() => named('junk_scan').length === 2, 10000, 'the rescan');
  const request = named('junk_clean')[0].args.request;
  assert.match(request.task_id, JUNK_ID);
  assert.ok(request.paths.includes(artifacts) && request.paths.includes(join(dirs.tmp, 'scratch.tmp')), request.paths.join());
  assert.equal(request.sizes.length, request.paths.length);
  const all = new Map(expected.categories.flatMap((c) => c.paths.map((p) => [p.path, p.size])));
  assert.deepEqual(request.sizes, request.paths.map((p) => all.get(p)));
  await page.locator('[data-testid="ce-junk-result"]').waitFor({ timeout: 10000 });
  assert.match(await page.locator('[data-testid="ce-report"]').innerText(), /Deletion complete[\s\S]*Deleted: \d+/);
  assert.equal(existsSync(artifacts), false);
  assert.equal(existsSync(join(dirs.state, 'app.log')), true, 'a caution category left unticked stays');
});

// The session's Trash, made, and `info(name)` writing the record of an item put into it.
function trashOf(root) {
  const trash = join(root, 'data', 'Trash');
  mkdirSync(join(trash, 'files'), { recursive: true });
  mkdirSync(join(trash, 'info'), { recursive: true });
  const info = (name) =>
    writeFileSync(join(trash, 'info', `${name}.trashinfo`), `[Trash Info]\nPath=${join(root, name)}\nDeletionDate=2026-01-02T03:04:05\n`);
  return { trash, info };
}

test('Trash: two files and a folder, the inexact size, emptying with its question, report and new figures', async () => {
  const { env } = junkEnv();
  const { page, named, root } = await open({ languages: ['en-US'], env });
  const { trash, info } = trashOf(root);
  writeFileSync(join(trash, 'files', 'three'), 'abc');
  info('three');
  writeFileSync(join(trash, 'files', 'five'), 'abcde');
  info('five');

  await page.locator('button[data-view="cleanengine"]').click();
  await page.locator('[data-testid="cleanengine"] [data-tab="recyclebin"]').click();
  await until(async () => (await page.locator('[data-testid="ce-bin-items"]').innerText()) === '2', 5000, 'two items');
  assert.equal(await page.locator('[data-testid="ce-bin-size"]').innerText(), '8 B');

  mkdirSync(join(trash, 'files', 'folder'));
  writeFileSync(join(trash, 'files', 'folder', 'inner'), 'x');
  info('folder');
  await page.locator('[data-testid="ce-bin-refresh"]').click();
  await until(async () => (await page.locator('[data-testid="ce-bin-items"]').innerText()) === '3', 5000, 'three items');
  assert.equal(await page.locator('[data-testid="ce-bin-size"]').innerText(), '8 B ≈');

  await page.locator('[data-testid="ce-bin-empty"]').click();
  const dialog = page.locator('[data-testid="ce-confirm"]');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /^Permanently delete all 3 item\(s\) in the Recycle Bin\? This cannot be undone\.\n+8 B\n/);
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await page.locator('[data-testid="ce-report"]').waitFor({ timeout: 5000 });
  await until(async () => (await page.locator('[data-testid="ce-bin-items"]').innerText()) === '0', 5000, 'the new figures');
  assert.equal(named('recyclebin_empty').length, 1);
  assert.ok(named('recyclebin_stats').length >= 3);
  assert.match(await page.locator('[data-testid="ce-report"]').innerText(), /Recycle Bin emptied[\s\S]*Removed: 3/);
  assert.equal(await page.locator('[data-testid="ce-bin-size"]').innerText(), '—');
  assert.equal(await page.locator('[data-testid="ce-bin-empty"]').count(), 0, 'no empty button for an empty bin');
  assert.deepEqual(readdirSync(join(trash, 'files')), []);
});

test('two Enters on Empty leave the Trash as it was: the question opens on Cancel; Escape cancels too', async () => {
  const { env } = junkEnv();
  const { page, named, root } = await open({ languages: ['en-US'], env });
  const { trash, info } = trashOf(root);
  writeFileSync(join(trash, 'files', 'kept'), 'abc');
  info('kept');
  await page.locator('button[data-view="cleanengine"]').click();
  await page.locator('[data-testid="cleanengine"] [data-tab="recyclebin"]').click();
  await until(async () => (await page.locator('[data-testid="ce-bin-items"]').innerText()) === '1', 5000, 'one item');

  const empty = page.locator('[data-testid="ce-bin-empty"]');
  const dialog = page.locator('[data-testid="ce-confirm"]');
  for (const answer of ['Enter', 'Escape']) {
    await empty.focus();
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel', 'the focus opens on Cancel');
    await page.keyboard.press(answer);
    await dialog.waitFor({ state: 'detached' });
  }
  await sleep(300);
  assert.equal(named('recyclebin_empty').length, 0);
  assert.deepEqual(readdirSync(join(trash, 'files')), ['kept']);
  assert.equal(await page.locator('[data-testid="ce-bin-items"]').innerText(), '1');
});

test('cold files: days kept at 1 or more, a filtered select-all, delete after the browser question, migration', async () => {
  const { env } = junkEnv();
  const { page, named, root } = await openTab('cold', env);
  const F = join(root, 'F');
  const A = join(root, 'A');
  mkdirSync(join(F, 'a', 'sub'), { recursive: true });
  mkdirSync(A);
  const old = ['pick-1.txt', 'pick-2.txt', 'sub/pick-3.txt', 'y1.txt', 'y2.txt'];
  for (const n of old) writeFileSync(join(F, 'a', n), 'cold data ' + n);
  writeFileSync(join(F, 'a', 'fresh.txt'), 'opened lately');
  await run('touch', ['-a', '-d', '200 days ago', ...old.map((n) => join(F, 'a', n))]);

  const days = page.locator('[data-testid="cold-days"]');
  await days.fill('');
  assert.equal(await days.inputValue(), '1');
  await days.fill('0');
  assert.equal(await days.inputValue(), '1');
  await days.fill('90');
  await page.locator('[data-testid="cold-source"] textarea').fill(join(F, 'a'));
  await page.locator('[data-testid="cold-scan"]').click();
  await page.locator('[data-testid="cold-result"]').waitFor({ timeout: 10000 });
  assert.deepEqual(named('diskguard_scan_cold').map((c) => c.args), [
    { request: { path: join(F, 'a'), days_threshold: 90, include_subdirs: true, exclude_dirs: [] } },
  ]);
  const rows = page.locator('[data-testid="cold-row"]');
  assert.equal(await rows.count(), 5);
  assert.equal(await page.locator('[data-testid="cold-row"] input:checked').count(), 5);

  // Name or path, in any case: the three "pick" files.
  await page.locator('[data-testid="cold-filter"]').fill('PICK-');
  assert.equal(await rows.count(), 3);
  await page.locator('[data-testid="cold-select-all"]').click();
  assert.equal(await page.locator('[data-testid="cold-row"] input:checked').count(), 0);
  assert.match(await page.locator('[data-testid="cold-selected"]').innerText(), /\(2\/5\)/);
  await page.locator('[data-testid="cold-filter"]').fill('');
  assert.equal(await page.locator('[data-testid="cold-row"] input:checked').count(), 2, 'the rows filtered out kept their ticks');
  await page.locator('[data-testid="cold-select-all"]').click();
  assert.equal(await page.locator('[data-testid="cold-row"] input:checked').count(), 5);

  // One file deleted after the page's own question, which names the path and the policy.
  const target = join(F, 'a', 'y2.txt');
  const asked = [];
  page.once('dialog', (d) => {
    asked.push(d.message());
    d.accept();
  });
  await page.locator(`[data-testid="cold-row"][data-path="${target}"] button`, { hasText: 'Delete' }).click();
  await until(() => named('delete_path').length === 1, 5000, 'the delete');
  assert.equal(asked[0], `Delete file?\n${target}\n\nFiles will be moved to the Recycle Bin`);
  const { seen, ...args } = named('delete_path')[0].args;
  assert.deepEqual(args, { path: target, scanned: true });
  assert.equal(seen.kind, 'file', 'the row sends what the scan saw of the file');
  await until(async () => (await rows.count()) === 4, 5000, 'the row gone');

  await page.locator('[data-testid="cold-migrate"]').click();
  await until(async () => (await page.locator('[data-testid="dg-alert"]').innerText()).includes('Please select an archive directory first'), 3000, 'the archive check');
  await page.locator('[data-testid="cold-archive"] input').fill(A);
  await page.locator('[data-testid="cold-migrate"]').click();
  await page.locator('[data-testid="cold-report"]').waitFor({ timeout: 10000 });
  const request = named('diskguard_migrate_cold')[0].args.request;
  assert.match(request.task_id, TASK_ID);
  assert.equal(request.archive_path, A);
  assert.deepEqual([...request.files].sort(), ['pick-1.txt', 'pick-2.txt', 'sub/pick-3.txt', 'y1.txt'].map((n) => join(F, 'a', n)).sort());
  assert.match(await page.locator('[data-testid="cold-report"]').innerText(), /Migration complete[\s\S]*Migrated: 4/);
  assert.equal(existsSync(join(F, 'a', 'pick-1.txt')), false);
});

test('duplicates: the kept file first, no question with the Trash on, every delete asks once it is off, pages of 50', async () => {
  const { env } = junkEnv();
  const { page, named, root, call } = await openTab('duplicates', env);
  const F = join(root, 'F');
  mkdirSync(join(F, 'a'), { recursive: true });
  mkdirSync(join(F, 'b'), { recursive: true });
  const body = (tag) => `duplicate body ${tag}\n`.repeat(64);
  writeFileSync(join(F, 'a', 'first.bin'), body('one'));
  writeFileSync(join(F, 'b', 'second.bin'), body('one'));
  for (const tag of ['two', 'three', 'four']) {
    writeFileSync(join(F, 'a', `${tag}-1.bin`), body(tag));
    writeFileSync(join(F, 'b', `${tag}-2.bin`), body(tag));
  }
  const dialogs = [];
  const onDialog = (d) => dialogs.push(d);
  page.on('dialog', onDialog);

  const scan = async (folders) => {
    const before = named('diskguard_scan_duplicates').length;
    await page.locator('[data-testid="dup-source"] textarea').fill(folders.join('\n'));
    await page.locator('[data-testid="dup-scan"]').click();
    await until(() => named('diskguard_scan_duplicates').length === before + 1, 5000, 'the scan call');
    await page.locator('[data-testid="dup-result"]').waitFor({ timeout: 15000 });
    await until(async () => (await page.locator('[data-testid="dup-scan"]').isEnabled()), 15000, 'the scan end');
  };
  await scan([join(F, 'a'), join(F, 'b')]);
  const args = named('diskguard_scan_duplicates')[0].args.request;
  assert.match(args.task_id, DUP_ID);
  assert.deepEqual({ ...args, task_id: 'x' }, { path: join(F, 'a'), paths: [join(F, 'a'), join(F, 'b')], include_subdirs: true, exclude_dirs: [], task_id: 'x' });
  const groups = page.locator('[data-testid="dup-group"]');
  assert.equal(await groups.count(), 4);

  // Keep the second file of the first group and delete the group: no dialog with the Trash on.
  const group = groups.filter({ has: page.locator(`[data-testid="dup-file"]`) }).first();
  await groups.first().locator('.ce-toggle').click();
  const files = groups.first().locator('[data-testid="dup-file"]');
  const scanned = await files.evaluateAll((els) => els.map((e) => e.getAttribute('data-path')));
  assert.equal(scanned.length, 2);
  await files.nth(1).locator('[data-testid="dup-keep"]').click();
  await groups.first().locator('[data-testid="dup-delete-group"]').click();
  await until(() => named('diskguard_delete_duplicates').length === 1, 5000, 'the group delete');
  const sent = named('diskguard_delete_duplicates')[0].args.request;
  assert.match(sent.task_id, TASK_ID);
  assert.equal(sent.groups.length, 1);
  assert.deepEqual(sent.groups[0].files.map((f) => f.path), [scanned[1], scanned[0]]);
  assert.deepEqual(Object.keys(sent.groups[0]).sort(), ['files', 'hash', 'size']);
  assert.ok(sent.groups[0].files.every((f) => typeof f.name === 'string' && typeof f.size === 'number'), 'the scanned records');
  await until(async () => (await groups.count()) === 3, 5000, 'the group gone');
  assert.equal(existsSync(scanned[1]), true);
  assert.equal(existsSync(scanned[0]), false);
  assert.equal(dialogs.length, 0);
  assert.ok(group);

  // The preference turned off from outside: file, group, selected and all deletes each ask.
  page.off('dialog', onDialog);
  assert.equal((await call('set_delete_to_trash', { enabled: false })).status, 200);
  const asked = [];
  page.on('dialog', (d) => {
    asked.push(d.message());
    d.dismiss();
  });
  const sentBefore = () => named('diskguard_delete_duplicates').length + named('diskguard_delete_duplicate').length + named('delete_path').length;
  const dismissed = async (click, what) => {
    const n = asked.length;
    const calls = sentBefore();
    await click();
    await until(() => asked.length === n + 1, 5000, `the question before ${what}`);
    assert.ok(asked[n].includes(PERMANENT) && /^Permanently delete \d+ file\(s\)\?\n/.test(asked[n]), asked[n]);
    await sleep(200);
    assert.equal(sentBefore(), calls, `nothing sent for ${what}`);
  };
  await groups.first().locator('.ce-toggle').click();
  await dismissed(() => groups.first().locator('[data-testid="dup-delete-file"]').first().click(), 'a file');
  await dismissed(() => groups.first().locator('[data-testid="dup-delete-group"]').click(), 'a group');
  await groups.nth(1).locator('input[type="checkbox"]').first().check();
  await dismissed(() => page.locator('[data-testid="dup-delete-selected"]').click(), 'the selected groups');
  await dismissed(() => page.locator('[data-testid="dup-delete-all"]').click(), 'all groups');
  assert.match(asked[3], /^Permanently delete 3 file\(s\)\?\n/);
  assert.equal(await groups.count(), 3);

  // 120 groups: pages of 50.
  const P = join(F, 'many');
  mkdirSync(P);
  for (let i = 0; i < 120; i++) {
    writeFileSync(join(P, `g${i}-a.bin`), body(`many ${i}`));
    writeFileSync(join(P, `g${i}-b.bin`), body(`many ${i}`));
  }
  await scan([P]);
  const range = page.locator('[data-testid="dup-range"]');
  assert.equal(await range.innerText(), '1–50 / 120');
  assert.equal(await groups.count(), 50);
  assert.equal(await page.locator('[data-testid="dup-prev"]').isDisabled(), true);
  await page.locator('[data-testid="dup-next"]').click();
  assert.equal(await range.innerText(), '51–100 / 120');
  await page.locator('[data-testid="dup-next"]').click();
  assert.equal(await range.innerText(), '101–120 / 120');
  assert.equal(await groups.count(), 20);
  assert.equal(await page.locator('[data-testid="dup-next"]').isDisabled(), true);
  assert.match(await page.locator('[data-testid="dup-wasted"]').innerText(), /^Wasted space: /);
});

// Two presses within one task, before the page can draw the first one's busy state: each start
// button sends its call once.
const pressTwice = (locator) => locator.evaluate((button) => {
  button.click();
  button.click();
});

test('a double press starts one run: scans, deletions, the migration, a clean and emptying the Trash', async () => {
  const { dirs, env } = junkEnv();
  const { page, named, root } = await openTab('empty', env);
  const F = join(root, 'F');
  for (const d of ['e', 'c', 'dup/a', 'dup/b', 'arch']) mkdirSync(join(F, d), { recursive: true });
  for (const n of ['e1', 'e2', 'e3']) writeFileSync(join(F, 'e', n), '');
  for (const n of ['c1', 'c2']) writeFileSync(join(F, 'c', n), 'cold ' + n);
  await run('touch', ['-a', '-d', '200 days ago', join(F, 'c', 'c1'), join(F, 'c', 'c2')]);
  const body = (tag) => `duplicate body ${tag}\n`.repeat(64);
  for (const tag of ['one', 'two']) {
    writeFileSync(join(F, 'dup', 'a', `${tag}.bin`), body(tag));
    writeFileSync(join(F, 'dup', 'b', `${tag}.bin`), body(tag));
  }
  writeFileSync(join(dirs.tmp, 'scratch.tmp'), 'tmp!');
  const settled = async () => sleep(500);
  const dialog = page.locator('[data-testid="ce-confirm"]');
  const confirmTwice = async () => {
    await dialog.waitFor();
    await pressTwice(dialog.getByRole('button', { name: 'Delete' }));
  };

  // Empty files: the scan (its folder check comes first) and the confirmed deletion.
  await page.locator('[data-testid="ce-empty-source"] textarea').fill(join(F, 'e'));
  await pressTwice(page.locator('[data-testid="ce-empty-scan"]'));
  await until(async () => (await page.locator('[data-testid="ce-row"]').count()) === 3, 10000, 'the empty files');
  await page.locator('[data-testid="ce-delete-selected"]').click();
  await confirmTwice();
  await page.locator('[data-testid="ce-report"]').waitFor({ timeout: 10000 });
  await settled();
  assert.equal(named('clean_scan').length, 1);
  assert.equal(named('clean_execute').length, 1);

  // Junk: the scan and the confirmed clean (its rescan follows once).
  await page.locator('[data-testid="cleanengine"] [data-tab="junk"]').click();
  await pressTwice(page.locator('[data-testid="ce-junk-scan"]'));
  await page.locator('[data-testid="ce-junk-result"]').waitFor({ timeout: 10000 });
  await page.locator('[data-testid="ce-junk-clean"]').click();
  await confirmTwice();
  await until(() => named('junk_scan').length === 2, 10000, 'the rescan');
  await page.locator('[data-testid="ce-junk-scan"]:not([disabled])').waitFor({ timeout: 10000 });
  await settled();
  assert.equal(named('junk_clean').length, 1);
  assert.equal(named('junk_scan').length, 2);

  // The Trash, now holding the cleaned junk: emptied once.
  await page.locator('[data-testid="cleanengine"] [data-tab="recyclebin"]').click();
  await page.locator('[data-testid="ce-bin-empty"]').click();
  await confirmTwice();
  await page.locator('[data-testid="ce-report"]').waitFor({ timeout: 10000 });
  await settled();
  assert.equal(named('recyclebin_empty').length, 1);

  // Cold files: the scan and the migration.
  await page.locator('[data-testid="cleanengine"] [data-tab="cold"]').click();
  await page.locator('[data-testid="cold-source"] textarea').fill(join(F, 'c'));
  await pressTwice(page.locator('[data-testid="cold-scan"]'));
  await page.locator('[data-testid="cold-result"]').waitFor({ timeout: 10000 });
  await page.locator('[data-testid="cold-archive"] input').fill(join(F, 'arch'));
  await pressTwice(page.locator('[data-testid="cold-migrate"]'));
  await page.locator('[data-testid="cold-report"]').waitFor({ timeout: 10000 });
  await settled();
  assert.equal(named('diskguard_scan_cold').length, 1);
  assert.equal(named('diskguard_migrate_cold').length, 1);

  // Duplicates: the scan and a group's delete (which first reads the Trash preference).
  await page.locator('[data-testid="cleanengine"] [data-tab="duplicates"]').click();
  await page.locator('[data-testid="dup-source"] textarea').fill(`${join(F, 'dup', 'a')}\n${join(F, 'dup', 'b')}`);
  await pressTwice(page.locator('[data-testid="dup-scan"]'));
  const groups = page.locator('[data-testid="dup-group"]');
  await until(async () => (await groups.count()) === 2 && (await page.locator('[data-testid="dup-scan"]').isEnabled()), 15000, 'two groups');
  await pressTwice(groups.first().locator('[data-testid="dup-delete-group"]'));
  await until(async () => (await groups.count()) === 1, 10000, 'the group gone');
  await settled();
  assert.equal(named('diskguard_scan_duplicates').length, 1);
  assert.equal(named('diskguard_delete_duplicates').length, 1);
});

// The report of a run that did part of what it was asked: its title, without the success mark.
async function reportTitle(page, testId) {
  const report = page.locator(`[data-testid="${testId}"]`);
  await report.waitFor({ timeout: 10000 });
  return { outcome: await report.getAttribute('data-outcome'), title: await page.locator(`[data-testid="${testId}-title"]`).innerText() };
}

test('a partly refused delete: the protected file stays listed with its error, the others leave', async () => {
  const { env } = junkEnv();
  const { page, call, root } = await openTab('empty', env);
  const F = join(root, 'F');
  mkdirSync(F, { recursive: true });
  for (const n of ['e1', 'e2', 'e3']) writeFileSync(join(F, n), '');
  assert.equal((await call('diskguard_protect_add', { paths: [join(F, 'e2')] })).status, 200);

  await page.locator('[data-testid="ce-empty-source"] textarea').fill(F);
  await page.locator('[data-testid="ce-empty-scan"]').click();
  const rows = page.locator('[data-testid="ce-row"]');
  await until(async () => (await rows.count()) === 3, 10000, 'three empty files');
  await page.locator('[data-testid="ce-delete-selected"]').click();
  await page.locator('[data-testid="ce-confirm"]').getByRole('button', { name: 'Delete', exact: true }).click();

  const { outcome, title } = await reportTitle(page, 'ce-report');
  assert.equal(outcome, 'partly');
  assert.equal(title, '⚠ Deletion complete');
  assert.match(await page.locator('[data-testid="ce-report"]').innerText(), /Deleted: 2[\s\S]*Errors: 1[\s\S]*PROTECTED_FILE/);
  await until(async () => (await rows.count()) === 1, 5000, 'one row left');
  assert.equal(await rows.first().getAttribute('data-path'), join(F, 'e2'));
  assert.match(await rows.first().locator('[data-testid="ce-row-error"]').innerText(), /^PROTECTED_FILE: .*e2$/);
  // In the windowed list too the reason is whole: its row is a tall one, and the text fits it.
  const fit = await rows.first().evaluate((row) => {
    const reason = row.querySelector('[data-testid="ce-row-error"]');
    return { scroll: reason.scrollWidth, client: reason.clientWidth, bottom: reason.getBoundingClientRect().bottom, rowBottom: row.getBoundingClientRect().bottom };
  });
  assert.ok(fit.scroll <= fit.client && fit.bottom <= fit.rowBottom + 0.5, JSON.stringify(fit));
  assert.equal(await page.locator('[data-testid="ce-count"]').innerText(), '1 empty files found');
  assert.match(await page.locator('[data-testid="ce-selected"]').innerText(), /\b1\b/);
  assert.match(await page.locator('[data-testid="ce-delete-selected"]').innerText(), /\(1\)/);
  // The disk says the same.
  assert.deepEqual([existsSync(join(F, 'e1')), existsSync(join(F, 'e2')), existsSync(join(F, 'e3'))], [false, true, false]);
});

test('a duplicate group with a protected copy stays with the two files still on disk', async () => {
  const { env } = junkEnv();
  const { page, call, root } = await openTab('duplicates', env);
  const F = join(root, 'F');
  const body = 'three of a kind\n'.repeat(64);
  const paths = ['a', 'b', 'c'].map((d) => join(F, d, 'same.bin'));
  for (const p of paths) {
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, body);
  }
  writeFileSync(join(F, 'a', 'pair-1.bin'), 'pair of kinds!!\n'.repeat(64));
  writeFileSync(join(F, 'b', 'pair-2.bin'), 'pair of kinds!!\n'.repeat(64));

  await page.locator('[data-testid="dup-source"] textarea').fill(F);
  await page.locator('[data-testid="dup-scan"]').click();
  const groups = page.locator('[data-testid="dup-group"]');
  await until(async () => (await groups.count()) === 2 && (await page.locator('[data-testid="dup-scan"]').isEnabled()), 15000, 'two groups');
  const hash = await groups.filter({ hasText: '3 files' }).getAttribute('data-hash');
  const three = page.locator(`[data-testid="dup-group"][data-hash="${hash}"]`);
  await three.locator('.ce-toggle').click();
  const files = three.locator('[data-testid="dup-file"]');
  const listed = await files.evaluateAll((els) => els.map((e) => e.getAttribute('data-path')));
  assert.deepEqual([...listed].sort(), paths);
  // The kept file is the first; the protected copy is one of the others.
  const [kept, gone, guarded] = listed;
  assert.equal((await call('diskguard_protect_add', { paths: [guarded] })).status, 200);
  await three.locator('[data-testid="dup-delete-group"]').click();

  await until(async () => (await files.count()) === 2, 10000, 'the group with two files');
  assert.equal(await groups.count(), 2, 'the group stays while it holds two files');
  assert.deepEqual(await files.evaluateAll((els) => els.map((e) => e.getAttribute('data-path'))), [kept, guarded]);
  assert.match(await three.locator(`[data-testid="dup-file"][data-path="${guarded}"] [data-testid="dup-file-error"]`).innerText(), /PROTECTED_FILE/);
  assert.match(await page.locator('[data-testid="dg-alert"]').innerText(), /PROTECTED_FILE/);
  assert.equal(await page.locator('[data-testid="ce-duplicates"]').getByText('No duplicates', { exact: true }).count(), 0);
  assert.match(await page.locator('[data-testid="dup-wasted"]').innerText(), /^Wasted space: 2 KB$/);
  assert.deepEqual([existsSync(kept), existsSync(gone), existsSync(guarded)], [true, false, true]);
});

test('a copy whose kept file is gone: its own Delete is refused with the reason in its row, the group is said to be broken', async () => {
  const { env } = junkEnv();
  const { page, named, root } = await openTab('duplicates', env);
  const F = join(root, 'F');
  const body = 'the only bytes left\n'.repeat(64);
  const [first, second] = [join(F, 'a', 'same.bin'), join(F, 'b', 'same.bin')];
  for (const p of [first, second]) {
    mkdirSync(join(p, '..'), { recursive: true });
    writeFileSync(p, body);
  }
  await page.locator('[data-testid="dup-source"] textarea').fill(F);
  await page.locator('[data-testid="dup-scan"]').click();
  const group = page.locator('[data-testid="dup-group"]');
  await until(async () => (await group.count()) === 1 && (await page.locator('[data-testid="dup-scan"]').isEnabled()), 15000, 'one group');
  await group.locator('.ce-toggle').click();
  const files = group.locator('[data-testid="dup-file"]');
  const [kept, other] = await files.evaluateAll((els) => els.map((e) => e.getAttribute('data-path')));
  assert.deepEqual([kept, other].sort(), [first, second]);

  // Another program removes the kept copy; the other row's Delete (the Trash is on: no question).
  rmSync(kept);
  await group.locator(`[data-testid="dup-file"][data-path="${other}"] [data-testid="dup-delete-file"]`).click();
  await until(() => named('diskguard_delete_duplicate').length === 1, 5000, 'the copy delete');
  const sent = named('diskguard_delete_duplicate')[0].args.request;
  assert.equal(sent.path, other);
  assert.deepEqual(sent.group.files.map((f) => f.path), [kept, other]);
  assert.equal(sent.group.files[1].size, body.length, 'the scan record of the copy');
  assert.equal(named('delete_path').length, 0);

  const row = group.locator(`[data-testid="dup-file"][data-path="${other}"]`);
  const reason = row.locator('[data-testid="dup-file-error"]');
  await reason.waitFor({ timeout: 5000 });
  assert.match(await reason.innerText(), /KEPT_FILE_MISSING: the kept copy .* is gone or no longer a file$/);
  assert.ok(await reason.evaluate((el) => el.scrollWidth <= el.clientWidth), 'the reason fits its row');
  assert.match(await group.locator(`[data-testid="dup-file"][data-path="${kept}"] [data-testid="dup-file-broken"]`).innerText(), /^This group is broken/);
  assert.equal(await files.count(), 2);
  assert.equal(existsSync(other), true, 'the last copy is still in its folder');
  const trashed = join(root, 'data', 'Trash', 'files');
  assert.deepEqual(existsSync(trashed) ? readdirSync(trashed) : [], [], 'and not in the Trash');
});

test('a cold migration takes the moved files off the list; a run that moved nothing has no success mark', async () => {
  const { env } = junkEnv();
  const { page, root } = await openTab('cold', env);
  const F = join(root, 'F');
  const A = join(root, 'A');
  for (const d of ['s1', 's2']) mkdirSync(join(F, d), { recursive: true });
  const [first, second, other] = [join(F, 's1', 'same.txt'), join(F, 's2', 'same.txt'), join(F, 'other.txt')];
  writeFileSync(first, 'the first same\n');
  writeFileSync(second, 'the second same\n');
  writeFileSync(other, 'another cold one\n');
  await run('touch', ['-a', '-d', '200 days ago', first, second, other]);
  const migrated = () => page.waitForResponse((r) => r.url().endsWith('/ipc/diskguard_migrate_cold')).then((r) => r.json());

  await page.locator('[data-testid="cold-source"] textarea').fill(F);
  await page.locator('[data-testid="cold-scan"]').click();
  const rows = page.locator('[data-testid="cold-row"]');
  await until(async () => (await rows.count()) === 3, 10000, 'three cold files');
  await page.locator(`[data-testid="cold-row"][data-path="${second}"] input`).uncheck();
  await page.locator('[data-testid="cold-archive"] input').fill(A);
  let answer = migrated();
  await page.locator('[data-testid="cold-migrate"]').click();
  await answer;
  let report = await reportTitle(page, 'cold-report');
  assert.deepEqual(report, { outcome: 'done', title: '✓ Migration complete' });
  await until(async () => (await rows.count()) === 1, 5000, 'the moved rows gone');
  assert.equal(await rows.first().getAttribute('data-path'), second);
  assert.equal(await page.locator('[data-testid="cold-count"]').innerText(), '1 files found');
  assert.match(await page.locator('[data-testid="cold-migrate"]').innerText(), /\(0\)/);
  assert.deepEqual([existsSync(first), existsSync(other), existsSync(join(A, 'same.txt')), existsSync(join(A, 'other.txt'))], [false, false, true, true]);

  // The other same.txt meets the archive's: skipped, and the row stays.
  await rows.first().locator('input').check();
  answer = migrated();
  await page.locator('[data-testid="cold-migrate"]').click();
  const body = await answer;
  report = await reportTitle(page, 'cold-report');
  assert.deepEqual(report, { outcome: 'nothing', title: '✗ Nothing was migrated' });
  assert.match(await page.locator('[data-testid="cold-report"]').innerText(), /Migrated: 0[\s\S]*Skipped: 1/);
  assert.equal(await rows.count(), 1);
  assert.equal(await rows.first().getAttribute('data-path'), second);
  if (Array.isArray(body.skipped_files)) {
    // Each skipped file with its reason, in the report and on its row.
    const reason = body.skipped_files.find((f) => f.path === second)?.reason;
    assert.ok(reason, JSON.stringify(body));
    assert.equal(await page.locator('[data-testid="cold-report-reason"]').count(), 1);
    assert.match(await page.locator('[data-testid="cold-report-reason"]').innerText(), new RegExp(reason.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    assert.equal(await rows.first().locator('[data-testid="cold-row-error"]').innerText(), reason);
  }
  assert.equal(existsSync(second), true);
  assert.equal(readFileSync(join(A, 'same.txt'), 'utf8'), 'the first same\n');
});
