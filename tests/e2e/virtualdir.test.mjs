// The virtual folder view in headless Chromium against `kestrav --headless`, each scenario with
// its own data folder, a folder F of files, and a recording xdg-open and gdbus first on the
// program's PATH.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { open, cleanups } from './page_session.mjs';

function fixtures() {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-vdir-'));
  const F = join(base, 'F');
  const bin = join(base, 'bin');
  for (const dir of [F, bin, join(F, 'data', 'sub'), join(F, 'deep')]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(F, 'a.txt'), 'a');
  writeFileSync(join(F, 'hello'), 'hello');
  writeFileSync(join(F, 'data', 'a.txt'), 'data a');
  writeFileSync(join(F, 'data', 'skip.md'), 'not matched');
  writeFileSync(join(F, 'data', 'sub', 'b.txt'), 'sub b');
  writeFileSync(join(F, 'data\\x.txt'), 'backslash');
  writeFileSync(join(F, 'report1.txt'), 'r1');
  writeFileSync(join(F, 'deep', 'Report2.pdf'), 'r2');
  const record = join(base, 'opened.txt');
  for (const tool of ['xdg-open', 'gdbus']) {
    writeFileSync(join(bin, tool), `#!/bin/sh\necho ${tool} "$@" >> '${record}'\n`);
    chmodSync(join(bin, tool), 0o755);
  }
  cleanups.push(() => rmSync(base, { recursive: true, force: true }));
  return { F, record, path: `${bin}:${process.env.PATH}` };
}

async function openVdir() {
  const fx = fixtures();
  const session = await open({ languages: ['en-US'], env: { PATH: fx.path } });
  await session.page.locator('button[data-view="virtualdir"]').click();
  await session.page.locator('[data-testid="virtualdir"]').waitFor();
  await until(() => session.named('vdir_list').length > 0, 5000, 'the first listing');
  return { ...session, ...fx };
}

async function dropFiles(page, paths) {
  await page.evaluate((list) => {
    const data = new DataTransfer();
    data.setData('text/uri-list', list.map((p) => 'file://' + p.split('/').map(encodeURIComponent).join('/')).join('\r\n'));
    document.querySelector('[data-testid="virtualdir"]').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, paths);
}

async function makeFolder(page, name) {
  await page.getByRole('button', { name: '＋ New Folder' }).click();
  await page.getByLabel('folder name').fill(name);
  await page.getByRole('button', { name: 'Create', exact: true }).click();
}

// A path inside a CSS attribute selector: its backslashes escaped.
const css = (path) => path.replace(/\\/g, '\\\\');
const file = (page, path) => page.locator(`[data-testid="vd-file"][data-path="${css(path)}"]`);

test('folders, the name check, entering one, and dropped files with their duplicates', async () => {
  const { page, named, F, problems } = await openVdir();
  assert.deepEqual(named('vdir_list')[0].args, { parentId: null });
  await makeFolder(page, 'photos');
  await page.locator('[data-testid="vd-dir"][data-name="photos"]').waitFor();
  await makeFolder(page, 'Photos ');
  assert.equal(await page.locator('[data-testid="vd-new-folder-error"]').innerText(), 'A folder with this name already exists here');
  assert.equal(named('vdir_create').length, 1);
  await page.getByLabel('folder name').fill('Trips');
  await page.getByRole('button', { name: 'Create', exact: true }).click();
  await until(() => named('vdir_create').length === 2, 5000, 'vdir_create');
  assert.deepEqual(named('vdir_create')[1].args, { request: { name: 'Trips', parent_id: null } });

  // A drop at the top level goes to the root's own references, and raises no overlay.
  const overlay = await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'x.txt'));
    const view = document.querySelector('[data-testid="virtualdir"]');
    view.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
    const over = new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true });
    view.dispatchEvent(over);
    return { shown: document.querySelector('[data-testid="vd-overlay"]') !== null, allowed: over.defaultPrevented };
  });
  assert.deepEqual(overlay, { shown: false, allowed: true }, 'no overlay, but the drop is allowed');
  await dropFiles(page, [join(F, 'hello')]);
  await until(() => named('vdir_add_file').length === 1, 5000, 'the root add');
  assert.deepEqual(named('vdir_add_file')[0].args, { request: { vdir_id: '__root__', real_path: join(F, 'hello') } });
  await file(page, join(F, 'hello')).waitFor();

  await page.locator('[data-testid="vd-dir"][data-name="Trips"] .vd-dir-name').click();
  await until(() => named('vdir_list').at(-1).args.parentId !== null, 5000, 'the folder listing');
  const trips = named('vdir_list').at(-1).args.parentId;
  assert.match(await page.locator('[data-testid="vd-crumbs"]').innerText(), /Root\s*\/ Trips/);

  await sleep(250);
  await dropFiles(page, [join(F, 'a.txt')]);
  await dropFiles(page, [join(F, 'a.txt')]);
  await file(page, join(F, 'a.txt')).waitFor();
  await sleep(300);
  assert.deepEqual(named('vdir_add_file').slice(1).map((c) => c.args), [{ request: { vdir_id: trips, real_path: join(F, 'a.txt') } }]);
  await dropFiles(page, [join(F, 'a.txt')]);
  await page.locator('[data-testid="vd-alert"]', { hasText: '1 duplicate path(s) skipped' }).waitFor();
  assert.equal(named('vdir_add_file').length, 2);
  assert.deepEqual(problems, []);
});

test('a linked folder groups its own files; search, MD5, rename, and broken references', async () => {
  const { page, named, F } = await openVdir();
  await makeFolder(page, 'Work');
  await page.locator('[data-testid="vd-dir"][data-name="Work"] .vd-dir-name').click();
  await until(() => named('vdir_list').at(-1).args.parentId !== null, 5000, 'the folder listing');
  const work = named('vdir_list').at(-1).args.parentId;

  await page.getByRole('button', { name: '🔗 Link Folder' }).click();
  const panel = page.locator('[data-testid="vd-link-panel"]');
  await panel.getByLabel('folder path').fill(join(F, 'data'));
  await panel.getByLabel('filter').fill('*.pdf | *.txt');
  await panel.getByRole('button', { name: 'Link', exact: true }).click();
  await until(() => named('vdir_link_dir').length === 1, 5000, 'vdir_link_dir');
  assert.deepEqual(named('vdir_link_dir')[0].args, {
    request: { vdir_id: work, real_dir_path: join(F, 'data'), recursive: false, filter_glob: '*.pdf | *.txt', preserve_structure: false },
  });
  const group = page.locator('[data-testid="vd-link-group"]');
  await group.locator(`[data-path="${join(F, 'data', 'a.txt')}"]`).waitFor();

  // Added by hand: below the link (not recursive) and a name with a backslash beside it.
  page.once('dialog', (d) => d.accept(JSON.stringify([join(F, 'data', 'sub', 'b.txt'), join(F, 'data\\x.txt'), join(F, 'hello')])));
  await page.getByRole('button', { name: '➕ Add Files' }).click();
  const manual = page.locator('[data-testid="vd-manual-group"]');
  await manual.locator(`[data-path="${css(join(F, 'data\\x.txt'))}"]`).waitFor();
  assert.match(await manual.locator('.vd-group-head').innerText(), /^📎 Added by hand \(3\)$/);
  assert.equal(await manual.locator(`[data-path="${join(F, 'data', 'sub', 'b.txt')}"]`).count(), 1);
  assert.equal(await group.locator('[data-testid="vd-file"]').count(), 1);
  assert.equal(await group.getByRole('button', { name: 'Remove' }).count(), 0, 'a linked file has no Remove');

  await file(page, join(F, 'hello')).getByRole('button', { name: 'MD5' }).click();
  await until(() => named('compute_file_md5').length === 1, 5000, 'compute_file_md5');
  assert.deepEqual(named('compute_file_md5')[0].args, { path: join(F, 'hello') });
  const md5 = file(page, join(F, 'hello')).locator('[data-testid="vd-md5"]');
  await md5.waitFor();
  assert.equal((await md5.innerText()).trim(), '5d41402abc4b2a76b9719d911017c592');
  assert.equal(await md5.getAttribute('title'), 'Copy MD5');

  const lists = named('vdir_list').length;
  await file(page, join(F, 'hello')).getByRole('button', { name: 'Rename' }).click();
  await page.getByLabel('new file name').fill('b.txt');
  await page.getByLabel('new file name').press('Enter');
  await file(page, join(F, 'b.txt')).waitFor();
  assert.equal(named('vdir_list').length, lists, 'no new listing before the row shows it');
  const rename = named('rename_real_file')[0].args;
  assert.equal(rename.newName, 'b.txt');
  assert.equal(typeof rename.refId, 'string');
  assert.ok(existsSync(join(F, 'b.txt')));

  // Search reaches below the folder; the answer is for the lower-cased text.
  page.once('dialog', (d) => d.accept(JSON.stringify([join(F, 'report1.txt')])));
  await page.getByRole('button', { name: '➕ Add Files' }).click();
  await file(page, join(F, 'report1.txt')).waitFor();
  await makeFolder(page, 'Deep');
  await page.locator('[data-testid="vd-dir"][data-name="Deep"] .vd-dir-name').click();
  page.once('dialog', (d) => d.accept(join(F, 'deep', 'Report2.pdf')));
  await page.getByRole('button', { name: '➕ Add Files' }).click();
  await file(page, join(F, 'deep', 'Report2.pdf')).waitFor();
  await page.getByRole('button', { name: '← Back' }).click();
  await file(page, join(F, 'report1.txt')).waitFor();
  await page.getByLabel('search', { exact: true }).fill('Rep');
  await until(() => named('vdir_search').some((c) => c.args.query === 'rep'), 5000, 'vdir_search');
  assert.deepEqual(named('vdir_search').at(-1).args, { query: 'rep', parentId: work });
  await page.locator('[data-testid="vd-search-line"]', { hasText: 'Found 2 files globally (including subdirectories)' }).waitFor();
  await page.getByLabel('search', { exact: true }).fill('');

  rmSync(join(F, 'data', 'sub', 'b.txt'));
  rmSync(join(F, 'data\\x.txt'));
  await page.getByRole('button', { name: 'Check References' }).click();
  await until(() => named('vdir_validate_refs').length === 1, 5000, 'vdir_validate_refs');
  assert.deepEqual(named('vdir_validate_refs')[0].args, { parentId: work });
  await page.locator('[data-testid="vd-broken"]', { hasText: '2 broken reference(s) found' }).waitFor();
  const removes = named('vdir_remove_file').length;
  await page.getByRole('button', { name: '🗑️ Remove all 2 broken' }).click();
  await page.locator('[data-testid="confirm-dialog"]').getByRole('button', { name: 'Confirm' }).click();
  await until(() => named('vdir_remove_file').length === removes + 2, 5000, 'two removes');
  for (const c of named('vdir_remove_file').slice(removes)) assert.deepEqual(Object.keys(c.args), ['refId']);
  await page.locator('[data-testid="vd-broken"]', { hasText: 'All references are valid' }).waitFor();
});

test('the new-folder dialog and the deletion confirmation take the focus and give it back to their openers', async () => {
  const { page, named } = await openVdir();
  const focusedIn = (selector) => page.evaluate((s) => document.querySelector(s)?.contains(document.activeElement) ?? false, selector);
  const opener = page.getByRole('button', { name: '＋ New Folder' });
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'New Folder' });
  await dialog.waitFor();
  assert.ok(await page.getByLabel('folder name').evaluate((input) => input === document.activeElement), 'the name field has the focus');
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.ok(await focusedIn('[data-testid="vd-new-folder"]'), `the focus stayed inside after ${key}`);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.ok(await opener.evaluate((button) => button === document.activeElement), 'the focus is back on New Folder');
  await makeFolder(page, 'Old');
  const remove = page.locator('[data-testid="vd-dir"][data-name="Old"]').getByRole('button', { name: 'Delete' });
  await remove.focus();
  await page.keyboard.press('Enter');
  const confirmation = page.getByRole('alertdialog');
  await confirmation.waitFor();
  assert.ok(await focusedIn('[data-testid="confirm-dialog"]'), 'the focus moved into the confirmation');
  await page.keyboard.press('Escape');
  await confirmation.waitFor({ state: 'detached' });
  assert.ok(await remove.evaluate((button) => button === document.activeElement), 'the focus is back on Delete');
  assert.equal(named('vdir_delete').length, 0);
});

test('during a search, Select all, its count and Delete selected mean the hits shown; a selection made before narrows to them', async () => {
  const { page, named, F } = await openVdir();
  await makeFolder(page, 'Mix');
  await page.locator('[data-testid="vd-dir"][data-name="Mix"] .vd-dir-name').click();
  await until(() => named('vdir_list').at(-1).args.parentId !== null, 5000, 'the folder listing');
  page.once('dialog', (d) => d.accept(JSON.stringify([join(F, 'a.txt'), join(F, 'hello'), join(F, 'report1.txt')])));
  await page.getByRole('button', { name: '➕ Add Files' }).click();
  await file(page, join(F, 'report1.txt')).waitFor();
  await makeFolder(page, 'Deep');
  await page.locator('[data-testid="vd-dir"][data-name="Deep"] .vd-dir-name').click();
  page.once('dialog', (d) => d.accept(join(F, 'deep', 'Report2.pdf')));
  await page.getByRole('button', { name: '➕ Add Files' }).click();
  await file(page, join(F, 'deep', 'Report2.pdf')).waitFor();
  await page.getByRole('button', { name: '← Back' }).click();
  await file(page, join(F, 'report1.txt')).waitFor();

  const bar = page.locator('[data-testid="vd-selection"]');
  const selectAll = bar.getByLabel('select all', { exact: true });
  const remove = bar.getByRole('button', { name: '🗑️ Delete selected' });
  await selectAll.check();
  assert.match(await bar.innerText(), /Select all \(3\)\s*3 selected/);

  // The search shows two hits, one of them ticked before: only that one stays ticked.
  const search = page.getByLabel('search', { exact: true });
  await search.fill('rep');
  await page.locator('[data-testid="vd-search-line"]', { hasText: 'Found 2 files globally (including subdirectories)' }).waitFor();
  await until(async () => /Select all \(2\)\s*1 selected/.test(await bar.innerText()), 5000, 'the selection narrowed to the hits');
  assert.equal(await selectAll.isChecked(), false);
  assert.equal(await file(page, join(F, 'report1.txt')).getByRole('checkbox').isChecked(), true);

  // Select all ticks the two hits, and Delete selected removes those two references only.
  await selectAll.check();
  assert.match(await bar.innerText(), /Select all \(2\)\s*2 selected/);
  const removes = named('vdir_remove_file').length;
  await remove.click();
  const confirmation = page.locator('[data-testid="confirm-dialog"]');
  assert.match(await confirmation.innerText(), /Remove 2 selected reference\(s\)\?/);
  await confirmation.getByRole('button', { name: 'Confirm' }).click();
  await until(() => named('vdir_remove_file').length === removes + 2, 5000, 'two removes');
  await sleep(300);
  assert.equal(named('vdir_remove_file').length, removes + 2, 'no reference off the screen removed');

  await search.fill('');
  await file(page, join(F, 'hello')).waitFor();
  await until(async () => (await page.locator('[data-testid="vd-file"]').count()) === 2, 5000, 'the two files not searched for');
  assert.equal(await file(page, join(F, 'a.txt')).count(), 1);
  assert.equal(await file(page, join(F, 'report1.txt')).count(), 0);
  assert.match(await bar.innerText(), /Select all \(2\)/);
  assert.doesNotMatch(await bar.innerText(), /\d+ selected/);
});

// A folder "Plans" holding plan-1 … plan-n and other.txt, entered.
async function plansFolder(session, n) {
  const { page, named, F } = session;
  const plans = Array.from({ length: n }, (_, i) => join(F, `plan-${i + 1}.txt`));
  for (const p of plans) writeFileSync(p, p);
  await makeFolder(page, 'Plans');
  await page.locator('[data-testid="vd-dir"][data-name="Plans"] .vd-dir-name').click();
  await until(() => named('vdir_list').at(-1).args.parentId !== null, 5000, 'the folder listing');
  page.once('dialog', (d) => d.accept(JSON.stringify([...plans, join(F, 'a.txt')])));
  await page.getByRole('button', { name: '➕ Add Files' }).click();
  await file(page, join(F, 'a.txt')).waitFor();
  return plans;
}

test("a search's list and its count follow a row's Remove and a selection's Delete", async () => {
  const session = await openVdir();
  const { page, named, F } = session;
  const plans = await plansFolder(session, 4);
  const line = page.locator('[data-testid="vd-search-line"]');
  const rows = page.locator('[data-testid="vd-file"]');
  await page.getByLabel('search', { exact: true }).fill('plan');
  await line.filter({ hasText: 'Found 4 files globally (including subdirectories)' }).waitFor();
  assert.equal(await rows.count(), 4);

  await file(page, plans[0]).getByRole('button', { name: 'Remove' }).click();
  await line.filter({ hasText: 'Found 3 files globally (including subdirectories)' }).waitFor();
  assert.equal(await rows.count(), 3);
  assert.equal(await file(page, plans[0]).count(), 0);

  const bar = page.locator('[data-testid="vd-selection"]');
  await bar.getByLabel('select all', { exact: true }).check();
  await bar.getByRole('button', { name: '🗑️ Delete selected' }).click();
  await page.locator('[data-testid="confirm-dialog"]').getByRole('button', { name: 'Confirm' }).click();
  await until(() => named('vdir_remove_file').length === 4, 5000, 'four removes');
  await line.filter({ hasText: 'Found 0 files globally (including subdirectories)' }).waitFor();
  assert.equal(await rows.count(), 0);
  assert.equal(await page.locator('[data-testid="vd-empty"]').innerText(), 'No matching files');
  assert.doesNotMatch(await page.locator('body').innerText(), /\d+ selected/);

  await page.getByLabel('search', { exact: true }).fill('');
  await file(page, join(F, 'a.txt')).waitFor();
  assert.equal(await rows.count(), 1);
});

test('a removal refused by a locked database is said, and stays said through the reload after it', async () => {
  const session = await openVdir();
  const { page, named, F, dataDir } = session;
  const plans = await plansFolder(session, 2);
  const alert = page.locator('[data-testid="vd-alert"]');
  // Another program holds the database's write lock (as a backup might).
  const holder = spawn('sqlite3', [join(dataDir, 'kestrav.db')], { stdio: ['pipe', 'ignore', 'ignore'] });
  cleanups.push(() => holder.kill());
  holder.stdin.write('BEGIN IMMEDIATE;\nSELECT 1;\n');
  await sleep(300);

  await file(page, plans[0]).getByRole('button', { name: 'Remove' }).click();
  await alert.filter({ hasText: 'database is locked' }).waitFor({ timeout: 20000 });
  await until(() => named('vdir_list').at(-1).at >= named('vdir_remove_file').at(-1).at, 5000, 'the reload after it');
  await sleep(500);
  assert.match(await alert.innerText(), /database is locked/);
  assert.equal(await file(page, plans[0]).count(), 1, 'the row stays');

  // The selection's Delete: each failure said (once), nothing taken off the list.
  await alert.getByRole('button').click();
  await alert.waitFor({ state: 'detached' });
  const bar = page.locator('[data-testid="vd-selection"]');
  await file(page, plans[0]).getByRole('checkbox').check();
  await file(page, plans[1]).getByRole('checkbox').check();
  await bar.getByRole('button', { name: '🗑️ Delete selected' }).click();
  await page.locator('[data-testid="confirm-dialog"]').getByRole('button', { name: 'Confirm' }).click();
  await alert.filter({ hasText: 'database is locked' }).waitFor({ timeout: 30000 });
  assert.doesNotMatch(await alert.innerText(), /locked.*locked/);
  await sleep(500);
  assert.match(await alert.innerText(), /database is locked/);
  assert.equal(await page.locator('[data-testid="vd-file"]').count(), 3);
  assert.match(await bar.innerText(), /2 selected/);

  holder.stdin.end('ROLLBACK;\n');
  await new Promise((resolve) => holder.once('exit', resolve));
  await file(page, plans[1]).getByRole('button', { name: 'Remove' }).click();
  await until(async () => (await file(page, plans[1]).count()) === 0, 10000, 'the removal once the lock is gone');
  assert.equal(await alert.count(), 0, 'the next action took the old failure away');
  assert.equal(await file(page, join(F, 'a.txt')).count(), 1);
});

test('at 900x700 a file row keeps its name at least 120 px wide and is at most 120 px tall', async () => {
  const session = await openVdir();
  const { page, F } = session;
  await plansFolder(session, 1);
  for (const [width, height] of [[900, 700], [1280, 800]]) {
    await page.setViewportSize({ width, height });
    await sleep(200);
    const rows = await page.locator('[data-testid="vd-file"] .vd-file').evaluateAll((els) =>
      els.map((row) => ({ height: row.getBoundingClientRect().height, name: row.querySelector('.vd-file-name').getBoundingClientRect().width })),
    );
    assert.equal(rows.length, 2);
    for (const r of rows) {
      assert.ok(r.name >= 120, `${width}x${height}: the name is ${r.name} px wide`);
      assert.ok(r.height <= 120, `${width}x${height}: the row is ${r.height} px tall`);
    }
  }
  assert.equal(await file(page, join(F, 'a.txt')).getByRole('button', { name: 'Remove' }).isVisible(), true);
});
