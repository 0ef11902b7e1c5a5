// The disk guard view in headless Chromium against `kestrav --headless`: disks, health from a
// provider program, live rates, the largest files of a loop volume, protected paths, and
// finding and deleting copies of one file.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { cleanups, open } from './page_session.mjs';
import { loopVolume } from './loop_volume.mjs';

const TASK_ID = /^task_\d{13}_[0-9a-z]{7}$/;

function script(dir, name, body) {
  const path = join(dir, name);
  writeFileSync(path, `#!/bin/sh\n${body}`);
  chmodSync(path, 0o755);
  return path;
}

// A provider with one drive, a recording xdg-open on PATH.
function tools({ counters = 'SMART|1200|35|85|0|-1|-1', executable = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrav-e2e-dg-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const provider = script(
    dir,
    'provider',
    `case "$1" in drives) echo 'DRIVE|0|Disk One|SN1|OK|Fixed hard disk media|1000';;\ncounters) echo '${counters}';; esac\n`,
  );
  if (!executable) chmodSync(provider, 0o644);
  const record = join(dir, 'opened.txt');
  script(dir, 'xdg-open', `printf '%s\\n' "$@" >> '${record}'\n`);
  return { env: { KESTRAV_HEALTH_PROVIDER: provider, PATH: `${dir}:${process.env.PATH}` }, record };
}

async function openDiskGuard(env = {}) {
  const session = await open({ languages: ['en-US'], env });
  await session.page.locator('button[data-view="diskguard"]').click();
  await session.page.locator('[data-testid="diskguard"]').waitFor();
  return session;
}

test('disks and drive health on mount; a provider that cannot run shows the permission hint', async () => {
  const { env } = tools();
  const { page, named } = await openDiskGuard(env);
  const root = page.locator('[data-testid="dg-disk"][data-mount="/"]');
  await root.waitFor();
  assert.match(await root.locator('[data-testid="dg-usage"]').innerText(), /^\d+\.\d%$/);
  const drive = page.locator('[data-testid="dg-drive"]');
  await drive.waitFor();
  assert.equal(await drive.count(), 1);
  assert.match(await drive.locator('[data-testid="dg-hours"]').innerText(), /1,200 h \(~50 days\)$/);
  assert.match(await drive.locator('[data-testid="dg-temperature"]').innerText(), /35°C$/);
  assert.equal(await drive.locator('[data-testid="dg-life-warning"]').innerText(), 'Disk life critical (15% remaining). Back up your data immediately.');
  assert.equal(await drive.locator('[data-testid="dg-remaining"]').count(), 0, 'remaining life only without wear');
  await sleep(300);
  for (const name of ['diskguard_protect_list', 'diskguard_get_disk_info', 'diskguard_get_disk_health']) {
    assert.equal(named(name).length, 1, name);
  }

  const blocked = tools({ executable: false });
  const second = await openDiskGuard(blocked.env);
  const card = second.page.locator('[data-testid="dg-drive"]');
  await card.waitFor();
  assert.equal(await card.count(), 1);
  assert.equal(
    await card.locator('[data-testid="dg-drive-error"]').innerText(),
    '⚠ This operation requires administrator privileges. Please restart the app as administrator.',
  );
});

test('live rates start, stop and start again at once; leaving the tab stops them; the disk root opens', async () => {
  const { env, record } = tools();
  const { page, named } = await openDiskGuard(env);
  const root = page.locator('[data-testid="dg-disk"][data-mount="/"]');
  await root.waitFor();
  const monitor = page.locator('[data-testid="dg-monitor"]');
  const rates = root.locator('[data-testid="dg-rates"]');
  const hasRates = async () => /Read: \d/.test(await rates.innerText());

  await monitor.click();
  await until(() => named('diskguard_start_io_monitor').length === 1, 3000, 'the start');
  await until(hasRates, 2500, 'rates on /');
  await monitor.click();
  await until(() => named('diskguard_stop_io_monitor').length === 1, 3000, 'the stop');
  assert.equal(await rates.count(), 0);
  await monitor.click();
  await until(() => named('diskguard_start_io_monitor').length === 2, 4000, 'the second start');
  await page.locator('[data-testid="dg-monitoring"]').waitFor();
  await until(hasRates, 3000, 'rates again');

  await root.locator('[data-testid="dg-open-root"]').click();
  await until(() => named('diskguard_open_disk_root').length === 1, 3000, 'open disk root');
  assert.deepEqual(named('diskguard_open_disk_root')[0].args, { mountPoint: '/' });
  await until(() => existsSync(record) && readFileSync(record, 'utf8').includes('\n'), 5000, 'the opener');
  assert.equal(readFileSync(record, 'utf8'), 'file:///\n');

  const stops = named('diskguard_stop_io_monitor').length;
  await page.locator('[data-tab="findCopies"]').click();
  await until(() => named('diskguard_stop_io_monitor').length === stops + 1, 3000, 'the stop on leaving');
});

test('Refresh keeps its box while it loads, so the live-rates button beside it stays where it was', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kestrav-e2e-dg-slow-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const slow = join(dir, 'slow');
  // The drive list takes its time while `slow` exists: the load the test watches.
  const provider = script(dir, 'provider', `[ -f '${slow}' ] && sleep 2\ncase "$1" in drives) echo 'DRIVE|0|Disk One|SN1|OK|Fixed hard disk media|1000';; counters) echo 'SMART|1|35|85|0|-1|-1';; esac\n`);
  const { page, named } = await openDiskGuard({ KESTRAV_HEALTH_PROVIDER: provider });
  const refresh = page.locator('[data-testid="dg-refresh"]');
  const monitor = page.locator('[data-testid="dg-monitor"]');
  await page.locator('[data-testid="dg-drive"]').waitFor();
  await until(async () => refresh.isEnabled(), 5000, 'the first load');
  const box = async (locator) => {
    const b = await locator.boundingBox();
    return [b.x, b.y, b.width, b.height].map(Math.round);
  };
  const before = { refresh: await box(refresh), monitor: await box(monitor) };

  writeFileSync(slow, '');
  const loads = named('diskguard_get_disk_health').length;
  await refresh.click();
  await until(() => named('diskguard_get_disk_health').length === loads + 1, 3000, 'the reload');
  await until(async () => refresh.isDisabled(), 3000, 'the loading state');
  assert.equal(await refresh.locator('.ui-spinner').isVisible(), true, 'the spinner inside the button');
  const during = { refresh: await box(refresh), monitor: await box(monitor) };
  assert.deepEqual(during, before);
  assert.equal(await refresh.innerText(), 'Refresh');
  rmSync(slow);
  await until(async () => refresh.isEnabled(), 10000, 'the load done');
  assert.deepEqual({ refresh: await box(refresh), monitor: await box(monitor) }, before);
});

test('largest files of a loop volume: protect, unprotect, delete with the dialog', async (t) => {
  const F = loopVolume(t, 'dgloop');
  if (F === null) return;
  writeFileSync(join(F, 'big.bin'), Buffer.alloc(3 << 20, 1));
  writeFileSync(join(F, 'mid.bin'), Buffer.alloc(2 << 20, 2));
  writeFileSync(join(F, 's.bin'), Buffer.alloc(1 << 20, 3));

  const { env } = tools();
  const { page, named } = await openDiskGuard(env);
  const card = page.locator(`[data-testid="dg-disk"][data-mount="${F}"]`);
  await card.waitFor();
  await page.locator('[data-top-count="10"]').click();
  await card.locator('[data-testid="dg-scan-top"]').click();
  await until(() => named('diskguard_scan_top_files').length === 1, 3000, 'the scan');
  assert.deepEqual(named('diskguard_scan_top_files')[0].args, { request: { mount_point: F, top_n: 10 } });
  const rows = card.locator('[data-testid="dg-top-row"]');
  await rows.first().waitFor();
  const listed = async () => (await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-path'))));
  assert.deepEqual((await listed()).slice(0, 3), [join(F, 'big.bin'), join(F, 'mid.bin'), join(F, 's.bin')]);

  await card.locator(`[data-path="${join(F, 'big.bin')}"] [data-testid="dg-protect"]`).click();
  await until(() => named('diskguard_protect_add').length === 1, 3000, 'protect');
  assert.deepEqual(named('diskguard_protect_add')[0].args, { paths: [join(F, 'big.bin')] });
  await until(async () => !(await listed()).includes(join(F, 'big.bin')), 3000, 'the row gone');
  const panel = page.locator('[data-testid="dg-protected"]');
  await panel.waitFor();
  assert.equal(await panel.locator('[data-testid="dg-protected-count"]').innerText(), '1');
  await panel.locator('button').first().click();
  await panel.getByRole('button', { name: 'Unprotect' }).click();
  await until(() => named('diskguard_protect_remove').length === 1, 3000, 'unprotect');
  assert.deepEqual(named('diskguard_protect_remove')[0].args, { path: join(F, 'big.bin') });
  await panel.waitFor({ state: 'detached' });

  await card.locator(`[data-path="${join(F, 'mid.bin')}"] [data-testid="dg-delete"]`).click();
  const dialog = page.locator('[data-testid="dg-delete-dialog"]');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), new RegExp(join(F, 'mid.bin').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  assert.match(await dialog.locator('[data-testid="delete-policy"]').innerText(), /♻️/);
  const infos = named('diskguard_get_disk_info').length;
  await dialog.getByRole('button', { name: 'Confirm' }).click();
  await until(() => named('delete_path').length === 1, 3000, 'delete_path');
  const deletedAt = named('delete_path')[0].at;
  assert.deepEqual(named('delete_path')[0].args, { path: join(F, 'mid.bin'), scanned: true });
  await until(() => named('diskguard_get_disk_info').length === infos + 1, 3000, 'the reload');
  const after = named('diskguard_get_disk_info').at(-1).at - deletedAt;
  assert.ok(after >= 400 && after < 1500, `reloaded ${after} ms after the delete`);
  assert.equal(existsSync(join(F, 'mid.bin')), false);
});

// Drops paths onto the page as the loopback host sees a drop: a text/uri-list.
async function drop(page, paths) {
  await page.evaluate((list) => {
    const data = new DataTransfer();
    data.setData('text/uri-list', list.map((p) => 'file://' + p.split('/').map(encodeURIComponent).join('/')).join('\r\n'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, paths);
}

async function openFindCopies(env = {}) {
  const session = await openDiskGuard(env);
  await session.page.locator('[data-tab="findCopies"]').click();
  await session.page.locator('[data-testid="dg-findcopies"]').waitFor();
  return session;
}

test('find copies: the seed from a drop, exact and similar requests, the folder limit', async () => {
  const { env } = tools();
  const session = await openFindCopies(env);
  const { page, named, root } = session;
  const D = join(root, 'F', 'd');
  mkdirSync(join(D, 'sub'), { recursive: true });
  const S = join(root, 'F', 'seed.txt');
  const body = 'the same content\n'.repeat(50);
  writeFileSync(S, body);
  writeFileSync(join(D, 'copy1.txt'), body);
  writeFileSync(join(D, 'sub', 'copy2.txt'), body);
  writeFileSync(join(D, 'other.txt'), 'something else entirely\n'.repeat(40));
  const alert = page.locator('[data-testid="dg-alert"]');

  await drop(page, [D]);
  await until(async () => (await alert.innerText()).includes('The seed must be a file, not a folder'), 3000, 'the folder refused');
  assert.equal(await page.locator('[data-testid="dg-seed-info"]').count(), 0);

  await drop(page, [S, join(D, 'copy1.txt'), join(D, 'other.txt')]);
  await page.locator('[data-testid="dg-seed-path"]').waitFor();
  assert.deepEqual(named('check_path_info').at(-1).args, { path: S });
  assert.equal(await page.locator('[data-testid="dg-seed-path"]').innerText(), S);
  await until(async () => (await alert.innerText()).includes('Only one file can be the seed'), 3000, 'the one-seed text');

  await page.locator('[data-testid="dg-dirs"] textarea').fill(D);
  await page.locator('[data-testid="dg-find"]').click();
  await until(() => named('diskguard_find_copies_of_file').length === 1, 3000, 'the scan');
  const request = named('diskguard_find_copies_of_file')[0].args.request;
  assert.match(request.task_id, TASK_ID);
  assert.deepEqual({ ...request, task_id: 'x' }, { seed_path: S, search_dirs: [D], recursive: true, match_mode: 'exact', task_id: 'x' });
  await page.locator('[data-testid="dg-copy-seed"]').waitFor();
  assert.equal(await page.locator('[data-testid="dg-copy-seed"] .dg-file-path').innerText(), S);
  assert.deepEqual(await page.locator('[data-testid="dg-copy-badge"]').allInnerTexts(), ['Identical', 'Identical']);
  assert.equal(await page.locator('[data-testid="dg-find"]').innerText(), '🔄 Find again');

  await page.locator('[data-testid="dg-mode-similar"]').check();
  await page.locator('[data-testid="dg-threshold"]').fill('0.857');
  await page.locator('[data-testid="dg-find"]').click();
  await until(() => named('diskguard_find_copies_of_file').length === 2, 3000, 'the similar scan');
  assert.equal(named('diskguard_find_copies_of_file')[1].args.request.similarity_threshold, 0.86);
  assert.equal(named('diskguard_find_copies_of_file')[1].args.request.match_mode, 'similar');
  await page.locator('[data-testid="dg-find"]:not([disabled])').waitFor();

  const many = Array.from({ length: 51 }, (_, i) => join(root, 'F', `dir${i}`));
  for (const dir of many) mkdirSync(dir);
  await page.locator('[data-testid="dg-dirs"] textarea').fill(many.join('\n'));
  await until(async () => (await page.locator('[data-testid="dg-dir-count"]').innerText()) === '51/50', 3000, 'the counter');
  assert.equal(await page.locator('[data-testid="dg-dir-limit"]').innerText(), 'Maximum 50 search directories');
  await page.locator('[data-testid="dg-find"]').click();
  await until(async () => (await alert.innerText()).includes('Too many search directories (max 50)'), 5000, 'the back-end limit');
  assert.equal(named('diskguard_find_copies_of_file').at(-1).args.request.search_dirs.length, 51);
  assert.equal(await page.locator('[data-testid="dg-results"]').count(), 0, 'results cleared when the scan started');
});

test('find copies: deleting ticked copies to the Trash, then permanently after a confirm', async () => {
  const { env } = tools();
  const { page, named, root, call, dataDir } = await openFindCopies(env);
  const D = join(root, 'F', 'd');
  mkdirSync(D, { recursive: true });
  const S = join(root, 'F', 'seed.bin');
  const body = 'copy me\n'.repeat(100);
  const crafted = '<img src=x onerror=alert(1)>.bin';
  writeFileSync(S, body);
  for (const name of ['a.bin', 'b.bin', crafted]) writeFileSync(join(D, name), body);
  const dialogs = [];
  page.on('dialog', (d) => dialogs.push(d));

  await drop(page, [S]);
  await page.locator('[data-testid="dg-seed-path"]').waitFor();
  await page.locator('[data-testid="dg-dirs"] textarea').fill(D);
  await page.locator('[data-testid="dg-find"]').click();
  await until(async () => (await page.locator('[data-testid="dg-copy"]').count()) === 3, 5000, 'three copies');
  await page.getByText(join(D, crafted), { exact: true }).waitFor();
  assert.equal(await page.locator('[data-testid="diskguard"] img').count(), 0);

  const tick = (name) => page.locator(`[data-testid="dg-copy"][data-path="${join(D, name)}"] input`).check();
  await tick('a.bin');
  await tick('b.bin');
  await page.locator('[data-testid="dg-bulk-delete"]').click();
  await until(() => named('diskguard_find_copies_delete').length === 1, 5000, 'the delete');
  const request = named('diskguard_find_copies_delete')[0].args.request;
  assert.match(request.task_id, TASK_ID);
  assert.equal(request.seed_path, S);
  assert.deepEqual(request.targets.sort(), [join(D, 'a.bin'), join(D, 'b.bin')]);
  assert.deepEqual(request.allowed_paths.sort(), [join(D, crafted), join(D, 'a.bin'), join(D, 'b.bin')].sort());
  await page.locator('[data-testid="dg-report"]').waitFor();
  assert.equal(dialogs.length, 0, 'no dialog with the Trash on');
  assert.equal(existsSync(join(D, 'a.bin')), false);
  const trashed = readdirSync(join(root, 'data', 'Trash', 'files'));
  assert.ok(trashed.includes('a.bin') && trashed.includes('b.bin'), String(trashed));
  assert.ok(dataDir);

  // The preference turned off elsewhere: the view asks, and Cancel sends nothing.
  assert.equal((await call('set_delete_to_trash', { enabled: false })).status, 200);
  await page.locator('[data-testid="dg-find"]').click();
  await until(async () => (await page.locator('[data-testid="dg-copy"]').count()) === 1, 5000, 'one copy left');
  await page.locator('[data-testid="dg-copy"] input').check();
  const asked = [];
  page.once('dialog', (d) => {
    asked.push(d.message());
    d.dismiss();
  });
  await page.locator('[data-testid="dg-bulk-delete"]').click();
  await until(() => asked.length === 1, 3000, 'the confirm');
  assert.match(asked[0], /^Permanently delete 1 file\(s\)\?\n/);
  assert.ok(asked[0].includes(join(D, crafted)));
  assert.ok(asked[0].endsWith('\n\nFiles will be permanently deleted and cannot be recovered'));
  await sleep(300);
  assert.equal(named('diskguard_find_copies_delete').length, 1);
  page.once('dialog', (d) => d.accept());
  await page.locator('[data-testid="dg-bulk-delete"]').click();
  await until(() => named('diskguard_find_copies_delete').length === 2, 3000, 'the permanent delete');
  await until(() => !existsSync(join(D, crafted)), 3000, 'the copy gone');
  assert.equal(readdirSync(join(root, 'data', 'Trash', 'files')).includes(crafted), false);

  // A seed that is gone by the time of the scan.
  rmSync(S);
  await page.locator('[data-testid="dg-find"]').click();
  await until(async () => (await page.locator('[data-testid="dg-alert"]').innerText()).includes('The seed file was not found'), 5000, 'the seed error');
});

test('find copies: a double press sends one scan and one deletion', async () => {
  const { env } = tools();
  const { page, named, root } = await openFindCopies(env);
  const D = join(root, 'F', 'd');
  mkdirSync(D, { recursive: true });
  const S = join(root, 'F', 'seed.bin');
  const body = 'twice\n'.repeat(100);
  writeFileSync(S, body);
  for (const name of ['a.bin', 'b.bin']) writeFileSync(join(D, name), body);
  // Two presses within one task, before the page can draw the first one's busy state.
  const pressTwice = (locator) => locator.evaluate((button) => {
    button.click();
    button.click();
  });

  await drop(page, [S]);
  await page.locator('[data-testid="dg-seed-path"]').waitFor();
  await page.locator('[data-testid="dg-dirs"] textarea').fill(D);
  await pressTwice(page.locator('[data-testid="dg-find"]'));
  await until(async () => (await page.locator('[data-testid="dg-copy"]').count()) === 2, 5000, 'two copies');
  await page.locator('[data-testid="dg-copies-all"]').check();
  await pressTwice(page.locator('[data-testid="dg-bulk-delete"]'));
  await page.locator('[data-testid="dg-report"]').waitFor();
  await sleep(500);
  assert.equal(named('diskguard_find_copies_of_file').length, 1);
  assert.equal(named('diskguard_find_copies_delete').length, 1);
});

test('find copies: a copy gone since the search and one replaced by another file are each named as such', async () => {
  const { env } = tools();
  const { page, named, root } = await openFindCopies(env);
  const D = join(root, 'F', 'd');
  mkdirSync(D, { recursive: true });
  const S = join(root, 'F', 'seed.bin');
  const body = 'found twice\n'.repeat(100);
  writeFileSync(S, body);
  for (const name of ['gone.bin', 'swapped.bin', 'kept.bin']) writeFileSync(join(D, name), body);

  await drop(page, [S]);
  await page.locator('[data-testid="dg-seed-path"]').waitFor();
  await page.locator('[data-testid="dg-dirs"] textarea').fill(D);
  await page.locator('[data-testid="dg-find"]').click();
  const copies = page.locator('[data-testid="dg-copy"]');
  await until(async () => (await copies.count()) === 3, 5000, 'three copies');
  const row = (name) => page.locator(`[data-testid="dg-copy"][data-path="${join(D, name)}"]`);
  const report = page.locator('[data-testid="dg-report"]');

  // Deleted from the disk after the search.
  rmSync(join(D, 'gone.bin'));
  await row('gone.bin').locator('input').check();
  await page.locator('[data-testid="dg-bulk-delete"]').click();
  await until(() => named('diskguard_find_copies_delete').length === 1, 5000, 'the first delete');
  await report.waitFor();
  await until(async () => (await report.locator('[data-testid="dg-report-error"]').count()) === 1, 5000, 'the failure line');
  assert.equal(await report.locator('[data-testid="dg-report-error"]').innerText(), 'FILE_NOT_FOUND: the file is no longer there');
  assert.doesNotMatch(await page.locator('[data-testid="dg-findcopies"]').innerText(), /Delete target was not in the most recent results/);
  await until(async () => (await copies.count()) === 2, 5000, 'the gone copy off the list');
  assert.equal(await row('gone.bin').count(), 0);

  // Replaced by another file of the same name after the search: nothing is touched, and no
  // permission is named.
  writeFileSync(join(D, 'new.tmp'), 'another file now\n');
  execFileSync('mv', [join(D, 'new.tmp'), join(D, 'swapped.bin')]);
  await row('swapped.bin').locator('input').check();
  await page.locator('[data-testid="dg-bulk-delete"]').click();
  await until(() => named('diskguard_find_copies_delete').length === 2, 5000, 'the second delete');
  await until(async () => (await row('swapped.bin').locator('[data-testid="dg-copy-error"]').count()) === 1, 5000, 'the row error');
  const said = await report.locator('[data-testid="dg-report-error"]').innerText();
  assert.match(said, /^PATH_CHANGED: /);
  assert.doesNotMatch(said, /Permission denied/);
  assert.equal(await row('swapped.bin').locator('[data-testid="dg-copy-error"]').innerText(), said);
  assert.equal(await copies.count(), 2, 'the replaced file stays listed with its error');
  // The reason goes under the path, wrapped: the row keeps its path readable on one line, at
  // the window's usual size and at a small one.
  for (const viewport of [{ width: 1280, height: 800 }, { width: 900, height: 700 }]) {
    await page.setViewportSize(viewport);
    await sleep(100);
    const path = await row('swapped.bin').locator('.dg-file-path').boundingBox();
    const reason = await row('swapped.bin').locator('[data-testid="dg-copy-error"]').boundingBox();
    const rowBox = await row('swapped.bin').boundingBox();
    assert.ok(path.width >= 200, `the path box is ${path.width} px wide at ${viewport.width}`);
    // The path on one line, the time, and the reason's few lines.
    assert.ok(rowBox.height < 160, `the row is ${rowBox.height} px tall at ${viewport.width}`);
    assert.ok(reason.y >= path.y + path.height - 1, 'the reason under the path');
    // The whole reason is readable in the row: wrapped, never cut.
    const fits = await row('swapped.bin').locator('[data-testid="dg-copy-error"]').evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth, cut: getComputedStyle(el).textOverflow }));
    assert.ok(fits.scroll <= fits.client && fits.cut !== 'ellipsis', `the reason fits at ${viewport.width}: ${JSON.stringify(fits)}`);
  }
  assert.equal(readFileSync(join(D, 'swapped.bin'), 'utf8'), 'another file now\n');
  assert.equal(readFileSync(join(D, 'kept.bin'), 'utf8'), body);
  assert.equal(existsSync(S), true);
});
