// The organizer view in headless Chromium against `kestrav --headless`, each scenario with its
// own data folder and fixture folders.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { cleanups, open } from './page_session.mjs';

const TASK_ID = /^task_\d{13}_[0-9a-z]{7}$/;

function files(root, tree) {
  for (const [name, content] of Object.entries(tree)) {
    const path = join(root, name);
    mkdirSync(join(path, '..'), { recursive: true });
    writeFileSync(path, content);
  }
}

async function openOrganizer(options = {}) {
  const session = await open({ languages: ['en-US'], ...options });
  await session.page.locator('button[data-view="organizer"]').click();
  await session.page.locator('[data-testid="organizer"]').waitFor();
  const { page } = session;
  const ui = {
    source: page.locator('[data-testid="org-source"] textarea'),
    alert: page.locator('[data-testid="org-alert"]'),
    scan: page.locator('[data-testid="org-scan"]'),
    execute: page.locator('[data-testid="org-execute"]'),
    target: page.locator('[data-testid="org-target"]'),
    groups: page.locator('[data-testid="org-group"]'),
  };
  return { ...session, ui };
}

// Answers the next window.prompt (the loopback host's folder picker) with `answer`, or dismisses it.
function answerPrompt(page, answer) {
  const seen = [];
  page.once('dialog', (d) => {
    seen.push(d.message());
    if (answer === null) d.dismiss();
    else d.accept(answer);
  });
  return seen;
}

test('source checks and the folder picker', async () => {
  const { page, ui, named, root } = await openOrganizer();
  const F = join(root, 'F');
  files(F, { 'a/1.txt': 'x', 'b/2.txt': 'y' });

  await ui.scan.click();
  await until(async () => (await ui.alert.innerText()).includes('Please select a source directory first'), 3000, 'the no-source alert');

  await ui.source.fill(`${F}/nope`);
  await ui.scan.click();
  await until(async () => (await ui.alert.innerText()).includes(`Path does not exist: ${F}/nope`), 3000, 'the missing-path alert');
  assert.deepEqual(named('check_path_exists').at(-1).args, { path: `${F}/nope` });
  assert.equal(named('organize_scan').length, 0);
  await ui.alert.getByRole('button').click();
  assert.equal(await ui.alert.count(), 0);

  await ui.source.fill(`${F}/a`);
  const prompts = answerPrompt(page, JSON.stringify([`${F}/a`, `${F}/b`]));
  await page.locator('[data-testid="org-source"]').getByRole('button', { name: 'Browse' }).click();
  await until(async () => (await ui.source.inputValue()) === `${F}/a\n${F}/b`, 3000, 'the appended folder');
  assert.deepEqual(prompts, ['Select folders']);
  await until(() => page.locator('[data-testid="org-first-only"]').isVisible(), 3000, 'the first-folder line');
  assert.equal(await page.locator('[data-testid="org-first-only"]').innerText(), `Only the first folder is organized: ${F}/a`);

  answerPrompt(page, null);
  await page.locator('[data-testid="org-source"]').getByRole('button', { name: 'Browse' }).click();
  await sleep(300);
  assert.equal(await ui.source.inputValue(), `${F}/a\n${F}/b`);
});

test('scan of two folders: the requests, one merged group, sizes and custom categories', async () => {
  const { page, ui, named, root } = await openOrganizer();
  const F = join(root, 'F');
  files(F, { 'a/a.jpg': 'aa', 'a/b.png': 'bbb', 'b/c.jpg': 'c' });

  // Typed and scanned at once: the scan reads what was typed, not the last change callback.
  await ui.source.fill(`${F}/a\n${F}/b`);
  await ui.scan.click();
  await until(() => named('organize_scan').length === 2, 5000, 'two scans');
  const filter = { exclude_dirs: [], exclude_extensions: [], min_size: null, max_size: null, include_glob: null };
  assert.deepEqual(
    named('organize_scan').map((c) => c.args),
    [`${F}/a`, `${F}/b`].map((path) => ({ request: { path, dimensions: [{ dimension_type: 'extension' }], recursive: true, filter } })),
  );
  await page.locator('[data-testid="org-preview"]').waitFor();
  assert.equal(await ui.groups.count(), 1);
  assert.equal(await page.locator('[data-testid="org-group-label"]').innerText(), 'Images');
  assert.equal(await page.locator('[data-testid="org-group-count"]').innerText(), '3 files');
  assert.equal(await page.locator('[data-testid="org-group-ticked"]').innerText(), '3/3');
  assert.equal(await ui.execute.innerText(), 'Organize Selected (3)');
  // One file unticked: the group box shows "some", the button counts two.
  await page.locator('[data-testid="org-group"] .org-group-toggle').first().click();
  await page.locator('[data-testid="org-file"]').filter({ hasText: 'c.jpg' }).locator('input').uncheck();
  assert.equal(await page.locator('[data-testid="org-group"] input').first().getAttribute('data-state'), 'some');
  assert.equal(await ui.execute.innerText(), 'Organize Selected (2)');

  await page.locator('[data-testid="org-advanced-toggle"]').click();
  await page.locator('[data-testid="org-min-size"]').fill('1.5');
  await page.locator('[data-testid="org-max-size"]').fill('0');
  await page.locator('[data-testid="org-custom-ext"]').fill('Ebooks: .epub mobi\nno colon');
  await ui.scan.click();
  await until(() => named('organize_scan').length === 4, 5000, 'two more scans');
  const request = named('organize_scan')[2].args.request;
  assert.equal(request.filter.min_size, 1572864);
  assert.equal(request.filter.max_size, null);
  assert.deepEqual(request.dimensions, [{ dimension_type: 'extension', config: { custom_map: { Ebooks: ['epub', 'mobi'] } } }]);
});

test('execute: a missing target is created, an existing output folder gets a timestamp, Cancel sends nothing', async () => {
  const { page, ui, named, root } = await openOrganizer();
  const F = join(root, 'F');
  const T = join(root, 'T');
  files(F, { 'a/a.jpg': 'aa', 'a/b.png': 'bbb', 'b/c.jpg': 'c' });
  await ui.source.fill(`${F}/a\n${F}/b`);
  await ui.scan.click();
  await page.locator('[data-testid="org-preview"]').waitFor();

  await ui.execute.click();
  await until(async () => (await ui.alert.innerText()).includes('Please select a target directory first'), 3000, 'the no-target alert');
  await ui.target.fill(T);
  await ui.execute.click();
  const create = page.locator('[data-testid="org-create-dialog"]');
  await create.waitFor();
  assert.match(await create.innerText(), new RegExp(T.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  await create.getByRole('button', { name: 'Create & Continue' }).click();
  await until(() => named('organize_execute').length === 1, 5000, 'organize_execute');
  const request = named('organize_execute')[0].args.request;
  assert.equal(request.path, `${F}/a`);
  assert.equal(request.target_base, T);
  assert.equal(request.output_folder_name, 'organized');
  assert.equal(request.force_new_with_timestamp, false);
  assert.match(request.task_id, TASK_ID);
  assert.equal(request.conflict_strategy, 'rename');
  assert.equal(request.preserve_structure, false);
  assert.equal(request.category_labels.images, 'Images');
  assert.equal(request.category_labels.code, 'Code & Scripts');
  assert.equal(Object.keys(request.category_labels).length, 16);
  assert.deepEqual(request.filter_paths.sort(), [`${F}/a/a.jpg`, `${F}/a/b.png`, `${F}/b/c.jpg`]);
  assert.equal(await page.locator('[data-testid="org-first-only"]').innerText(), `Only the first folder is organized: ${F}/a`);
  await page.locator('[data-testid="org-report"]').waitFor();
  assert.equal(await page.locator('[data-testid="org-report-moved"]').innerText(), 'Moved: 2');
  assert.ok(existsSync(join(T, 'organized', 'Images', 'a.jpg')));

  // The moved files left the preview's places: it is gone until the next scan.
  assert.equal(await page.locator('[data-testid="org-preview"]').count(), 0);
  await ui.scan.click();
  await page.locator('[data-testid="org-preview"]').waitFor();
  assert.equal(await ui.execute.innerText(), 'Organize Selected (1)');

  // A blank output name is "organized", which exists now.
  await page.locator('[data-testid="org-output"]').fill('  ');
  await ui.execute.click();
  const exists = page.locator('[data-testid="org-exists-dialog"]');
  await exists.waitFor();
  assert.match(await exists.innerText(), /organized/);
  await exists.getByRole('button', { name: 'Cancel' }).click();
  await sleep(300);
  assert.equal(named('organize_execute').length, 1);
  await ui.execute.click();
  await exists.waitFor();
  await exists.getByRole('button', { name: 'Create with Timestamp' }).click();
  await until(() => named('organize_execute').length === 2, 5000, 'the second run');
  assert.equal(named('organize_execute')[1].args.request.force_new_with_timestamp, true);
  assert.equal(named('organize_execute')[1].args.request.output_folder_name, 'organized');
});

test('a double click on Scan or on Organize Selected starts one of each; the report keeps its count and Undo', async () => {
  const { page, ui, named, root } = await openOrganizer();
  const F = join(root, 'F');
  const T = join(root, 'T');
  files(F, { 'a/a.jpg': 'aa', 'a/b.png': 'bbb' });
  mkdirSync(T);
  await ui.source.fill(`${F}/a`);
  await ui.scan.dblclick();
  await page.locator('[data-testid="org-preview"]').waitFor();
  await until(async () => !(await ui.scan.isDisabled()), 5000, 'idle after the scan');
  assert.equal(named('organize_scan').length, 1);
  await ui.target.fill(T);
  await until(async () => (await ui.execute.innerText()) === 'Organize Selected (2)', 5000, 'the selection');
  await ui.execute.dblclick();
  await page.locator('[data-testid="org-report"]').waitFor();
  await until(async () => !(await ui.scan.isDisabled()), 5000, 'idle after the run');
  await sleep(500);
  assert.equal(named('organize_execute').length, 1);
  assert.equal(await page.locator('[data-testid="org-report-moved"]').innerText(), 'Moved: 2');
  await page.locator('[data-testid="org-undo"]').waitFor();
  assert.deepEqual(readdirSync(join(T, 'organized', 'Images')).sort(), ['a.jpg', 'b.png']);

  // Pressed again once the run has ended, the button works again.
  await ui.execute.click();
  await until(async () => (await ui.alert.innerText()).includes('Please run a scan preview first'), 5000, 'the scan-first alert');
});

// React's scheduler posts its work through a MessagePort: delaying every post by 300 ms makes
// renders lag behind the calls' answers and events, as on a busy machine.
async function slowScheduler(page) {
  await page.addInitScript(() => {
    const post = MessagePort.prototype.postMessage;
    MessagePort.prototype.postMessage = function (...args) {
      setTimeout(() => post.apply(this, args), 300);
    };
  });
  await page.reload();
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor({ timeout: 20000 });
  await page.locator('button[data-view="organizer"]').click();
  await page.locator('[data-testid="organizer"]').waitFor();
}

test('runs under a lagging scheduler end idle with their report; a second click keeps the report and its Undo', async () => {
  const { page, ui, named, root } = await openOrganizer();
  await slowScheduler(page);
  const report = page.locator('[data-testid="org-report"]');
  const undo = page.locator('[data-testid="org-undo"]');
  for (let round = 1; round <= 3; round++) {
    const F = join(root, `F${round}`);
    const T = join(root, `T${round}`);
    files(F, { 'a/a.jpg': 'aaaaa', 'a/b.png': 'bbbbbb' });
    await ui.source.fill(`${F}/a`);
    await ui.scan.click();
    await page.locator('[data-testid="org-preview"]').waitFor({ timeout: 20000 });
    await ui.target.fill(T);
    await until(async () => (await ui.execute.innerText()) === 'Organize Selected (2)', 20000, 'the selection');
    await ui.execute.click();
    const create = page.locator('[data-testid="org-create-dialog"]');
    await create.waitFor({ timeout: 20000 });
    await create.getByRole('button', { name: 'Create & Continue' }).click();
    await until(() => named('organize_execute').length === round, 20000, `run ${round}`);
    await report.waitFor({ timeout: 20000 });
    assert.equal(await page.locator('[data-testid="org-report-moved"]').innerText(), 'Moved: 2', `run ${round}`);
    await until(async () => !(await ui.scan.isDisabled()), 20000, `idle after run ${round}`);
    assert.equal(await page.locator('[data-testid="org-stop"]').count(), 0, `run ${round}`);
    assert.equal(await page.locator('[data-testid="org-progress"]').count(), 0, `run ${round}`);
    assert.equal(await ui.target.isDisabled(), false, `run ${round}`);
    await undo.waitFor();
    assert.ok(existsSync(join(T, 'organized', 'Images', 'a.jpg')));
    assert.ok(existsSync(join(T, 'organized', 'Images', 'b.png')));
    assert.equal(await page.locator('[data-testid="org-preview"]').count(), 0, `run ${round}`);

    // Pressed again, Execute asks for a scan and runs nothing; the report and its Undo stay.
    await ui.execute.click();
    await until(async () => (await ui.alert.innerText()).includes('Please run a scan preview first'), 20000, 'the scan-first alert');
    assert.equal(named('organize_execute').length, round);
    assert.equal(await report.count(), 1);
    assert.equal(await undo.isEnabled(), true);
    await ui.alert.getByRole('button').click();
  }

  // The last run's Undo still puts its files back.
  await undo.click();
  await until(() => named('organize_undo').length === 1, 20000, 'organize_undo');
  await report.waitFor({ state: 'detached', timeout: 20000 });
  assert.deepEqual(readdirSync(join(root, 'F3', 'a')).sort(), ['a.jpg', 'b.png']);
});

test('crafted names show as text, and a ticked path with a backslash goes out unchanged', async () => {
  const { page, ui, named, root } = await openOrganizer();
  const F = join(root, 'F');
  const T = join(root, 'T');
  const crafted = '<img src=x onerror=alert(1)>.jpg';
  files(F, { 'a/x\\y/p.jpg': 'p', [`a/${crafted}`]: 'q' });
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  await ui.source.fill(`${F}/a`);
  await ui.scan.click();
  await page.locator('[data-testid="org-preview"]').waitFor();
  await page.locator('[data-testid="org-group"] .org-group-toggle').first().click();
  await page.getByText(crafted, { exact: true }).waitFor();
  await page.getByText(`${F}/a/x\\y/p.jpg`, { exact: true }).waitFor();
  assert.equal(await page.locator('[data-testid="organizer"] img').count(), 0);

  await page.locator('[data-testid="org-select-all"]').click();
  assert.equal(await ui.execute.innerText(), 'Execute');
  await page.locator(`[data-testid="org-file"]`).filter({ hasText: 'p.jpg' }).locator('input').check();
  assert.equal(await ui.execute.innerText(), 'Organize Selected (1)');
  mkdirSync(T);
  await ui.target.fill(T);
  await ui.execute.click();
  await until(() => named('organize_execute').length === 1, 5000, 'organize_execute');
  assert.deepEqual(named('organize_execute')[0].args.request.filter_paths, [`${F}/a/x\\y/p.jpg`]);
  await page.locator('[data-testid="org-report"]').waitFor();
  assert.equal(await page.locator('[data-testid="org-report-moved"]').innerText(), 'Moved: 1');
  assert.ok(existsSync(join(T, 'organized', 'Images', 'p.jpg')));
  assert.ok(existsSync(join(F, 'a', crafted)));
  assert.deepEqual(dialogs, []);
});

test('a run followed from another view, stopped; undo with one place taken', async () => {
  // Copies across file systems are slow enough to follow: the source lives in /dev/shm.
  const shm = mkdtempSync('/dev/shm/kestrav-e2e-org-');
  cleanups.push(() => rmSync(shm, { recursive: true, force: true }));
  const many = join(shm, 'many');
  mkdirSync(many);
  for (let i = 0; i < 10000; i++) writeFileSync(join(many, `f${i}.txt`), 'x'.repeat(2000));
  const { page, ui, named, root, call } = await openOrganizer();
  const T = join(root, 'T');
  mkdirSync(T);
  await ui.source.fill(many);
  await ui.scan.click();
  await page.locator('[data-testid="org-preview"]').waitFor();
  await page.locator('[data-testid="org-select-all"]').click();
  await ui.target.fill(T);
  await ui.execute.click();
  await until(() => named('organize_execute').length === 1, 5000, 'organize_execute');
  const taskId = named('organize_execute')[0].args.request.task_id;
  assert.equal(named('organize_execute')[0].args.request.filter_paths, null);
  await page.locator('[data-testid="org-progress"]').waitFor();

  await page.locator('button[data-view="help"]').click();
  const guard = page.locator('[data-testid="task-guard"]');
  await guard.waitFor();
  assert.match(await guard.innerText(), /Task in Progress/);
  await guard.getByRole('button', { name: 'Switch anyway' }).click();
  await page.locator('[data-testid="help"]').waitFor();
  await page.locator('button[data-view="organizer"]').click();
  const line = page.locator('[data-testid="org-background"]');
  await line.waitFor();
  // The count comes with the run's next progress event, which a busy machine may send later.
  const background = /^Organizing in background\.\.\. \d+ \/ 10000$/;
  await until(async () => background.test(await line.innerText()), 10000, 'the background count');
  assert.equal(await ui.scan.isDisabled(), true);
  await page.locator('[data-testid="org-stop"]').click();
  await until(() => named('cancel_task').length === 1, 3000, 'cancel_task');
  assert.deepEqual(named('cancel_task')[0].args, { taskId });
  await line.waitFor({ state: 'detached', timeout: 20000 });
  await until(async () => !(await ui.scan.isDisabled()), 5000, 'idle again');
  assert.equal(await page.locator('[data-testid="org-stop"]').count(), 0);
  // The stopped run's answer came to the view it was started from, which is gone: its report
  // is shown all the same, with the Undo of what it moved before the stop.
  await page.locator('[data-testid="org-report"]').waitFor({ timeout: 20000 });
  const stopped = Number(/^Moved: (\d+)$/.exec(await page.locator('[data-testid="org-report-moved"]').innerText())?.[1]);
  assert.ok(stopped < 10000, `moved ${stopped}`);
  assert.equal(await page.locator('[data-testid="org-undo"]').count(), stopped > 0 ? 1 : 0);

  // Undo of a small run: one original place is taken again in the meantime.
  const F = join(root, 'F');
  files(F, { 'u/a.jpg': 'a', 'u/b.jpg': 'b' });
  await ui.source.fill(`${F}/u`);
  // The view was left and opened again: its fields start afresh.
  await ui.target.fill(T);
  await page.locator('[data-testid="org-output"]').fill('second');
  await ui.scan.click();
  await page.locator('[data-testid="org-preview"]').waitFor();
  await ui.execute.click();
  await page.locator('[data-testid="org-report"]').waitFor();
  writeFileSync(join(F, 'u', 'a.jpg'), 'new');
  const undo = page.locator('[data-testid="org-undo"]');
  await undo.click();
  await until(() => named('organize_undo').length === 1, 5000, 'organize_undo');
  assert.equal(typeof named('organize_undo')[0].args.undoId, 'string');
  assert.ok(named('organize_undo')[0].args.undoId.length > 0);
  await until(async () => (await ui.alert.innerText()).includes('Restored 1, 1 failed'), 5000, 'the partial undo');
  assert.equal(await page.locator('[data-testid="org-report"]').count(), 0);
  assert.equal(await page.locator('[data-testid="org-preview"]').count(), 0);
  assert.deepEqual(readdirSync(join(F, 'u')).sort(), ['a.jpg', 'b.jpg']);
});

test('German date labels in the page time zone, and a profile kept across a reload', async () => {
  const { page, ui, named, root } = await openOrganizer({
    languages: ['de-DE'],
    locale: 'de-DE',
    timezoneId: 'America/Los_Angeles',
    env: { TZ: 'UTC' },
  });
  const F = join(root, 'F');
  files(F, { 'd/old.txt': 'x' });
  const july = new Date(Date.UTC(2024, 6, 15, 12)) / 1000;
  utimesSync(join(F, 'd', 'old.txt'), july, july);
  await page.locator('[data-dim="ext"]').uncheck();
  await page.locator('[data-dim="date"]').check();
  await page.locator('[data-testid="org-date"] input[value="year-month"]').check();
  await page.locator('[data-testid="org-date"] input[type="number"]').fill('30');
  await ui.source.fill(`${F}/d`);
  await ui.scan.click();
  await page.locator('[data-testid="org-group-label"]').waitFor();
  assert.equal(await page.locator('[data-testid="org-group-label"]').innerText(), 'Juli 2024');
  await page.locator('[data-testid="org-date"] input[value="year-quarter"]').check();
  // The label belongs to the scan that made it: ticking another granularity relabels nothing.
  assert.equal(await page.locator('[data-testid="org-group-label"]').innerText(), 'Juli 2024');
  await ui.scan.click();
  await until(async () => (await page.locator('[data-testid="org-group-label"]').innerText()) === '2024 Q3', 5000, 'the quarter');

  await page.locator('[data-testid="org-advanced-toggle"]').click();
  await page.locator('[data-testid="org-exclude-dirs"]').fill('node_modules');
  await page.locator('[data-testid="org-profile-name"]').fill(' P1 ');
  await page.getByRole('button', { name: 'Speichern' }).click();
  await until(() => named('set_preference').some((c) => c.args.key === 'organizer_profiles'), 3000, 'the stored profiles');
  const stored = named('set_preference').filter((c) => c.args.key === 'organizer_profiles').at(-1).args;
  const list = JSON.parse(stored.value);
  assert.equal(list.length, 1);
  assert.deepEqual(Object.keys(list[0]), [
    'name', 'dims', 'dateGranularity', 'olderThanYears', 'sensitiveKeywords', 'recursive', 'conflictStrategy',
    'preserveStructure', 'excludeDirs', 'excludeExts', 'minSizeMB', 'maxSizeMB', 'includeGlob', 'outputFolderName',
    'dateUseExif', 'customExtMap', 'customSizeBuckets',
  ]);
  assert.equal(list[0].name, 'P1');
  assert.deepEqual(list[0].dims, { ext: false, size: false, sensitive: false, date: true });
  assert.equal(list[0].dateGranularity, 'year-quarter');
  assert.equal(list[0].olderThanYears, 30);

  await page.reload();
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor();
  await page.locator('[data-testid="organizer"]').waitFor();
  assert.equal(await page.locator('[data-dim="date"]').isChecked(), false);
  await page.locator('[data-testid="org-advanced-toggle"]').click();
  await until(async () => (await page.locator('[data-testid="org-profile-load"] option').count()) === 2, 3000, 'the loaded profiles');
  await page.locator('[data-testid="org-profile-load"]').selectOption('P1');
  assert.equal(await page.locator('[data-dim="date"]').isChecked(), true);
  assert.equal(await page.locator('[data-dim="ext"]').isChecked(), false);
  assert.equal(await page.locator('[data-testid="org-date"] input[value="year-quarter"]').isChecked(), true);
  assert.equal(await page.locator('[data-testid="org-date"] input[type="number"]').inputValue(), '30');
  assert.equal(await page.locator('[data-testid="org-exclude-dirs"]').inputValue(), 'node_modules');
  assert.equal(await page.locator('[data-testid="org-profile-name"]').inputValue(), 'P1');
  assert.equal(await page.locator('[data-testid="org-profile-load"]').inputValue(), '');
});

// Scans `source`, executes into `target` and waits for the report; the run's task id.
async function organize({ page, ui, named }, source, target) {
  const runs = named('organize_execute').length;
  await ui.source.fill(source);
  await ui.scan.click();
  await page.locator('[data-testid="org-preview"]').waitFor();
  await ui.target.fill(target);
  await until(async () => !(await ui.execute.isDisabled()), 5000, 'execute enabled');
  await ui.execute.click();
  await until(() => named('organize_execute').length === runs + 1, 5000, 'organize_execute');
  return named('organize_execute').at(-1).args.request.task_id;
}

// Another view and back, past the task guard when a task runs.
async function visitDiskInfo(page, back = true) {
  await page.locator('button[data-view="diskguard"]').click();
  const guard = page.locator('[data-testid="task-guard"]');
  const view = page.locator('[data-testid="diskguard"]');
  await Promise.race([guard.waitFor(), view.waitFor()]);
  if (await guard.count()) await guard.getByRole('button', { name: 'Switch anyway' }).click();
  await view.waitFor();
  assert.equal(await page.locator('[data-testid="organizer"]').count(), 0);
  if (back) await backToOrganizer(page);
}

// The answers of long commands come on the page's event stream (the call is accepted with a 202):
// each answer's call id is noted once the page has handled it, so that a test knows when the page
// has read an answer. `answered(name)` waits until the last call of that name is answered.
async function recordAnswers(page) {
  await page.addInitScript(() => {
    const Native = window.EventSource;
    window.__kestravAnswers = [];
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('kestrav:ipc', (message) => {
          const call = JSON.parse(message.data).call;
          setTimeout(() => window.__kestravAnswers.push(call), 0);
        });
      }
    };
  });
  const requests = [];
  page.on('request', (r) => {
    const m = /\/ipc\/(.+)$/.exec(new URL(r.url()).pathname);
    if (m && r.method() === 'POST') requests.push({ name: decodeURIComponent(m[1]), request: r });
  });
  await page.reload();
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor({ timeout: 20000 });
  await backToOrganizer(page);
  return async (name) => {
    const { request } = requests.filter((r) => r.name === name).at(-1);
    const response = await request.response();
    if (response.status() !== 202) {
      await response.finished();
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      return;
    }
    const call = (await request.allHeaders())['x-kestrav-call'];
    await until(() => page.evaluate((id) => window.__kestravAnswers.includes(id), call), 20000, `the answer of ${name}`);
  };
}

async function backToOrganizer(page) {
  await page.locator('button[data-view="organizer"]').click();
  await page.locator('[data-testid="organizer"]').waitFor();
}

test('the report and its Undo outlive a look at Disk Info; Undo restores the files; closing or a new scan removes it', async () => {
  const session = await openOrganizer();
  const { page, ui, named, root, dataDir } = session;
  const F = join(root, 'F');
  const T = join(root, 'T');
  files(F, { 'a/a.jpg': 'aa', 'a/b.png': 'bbb', 'a/c.txt': 'c' });
  for (const folder of [T, join(root, 'T2'), join(root, 'T3')]) mkdirSync(folder);
  const report = page.locator('[data-testid="org-report"]');
  const undo = page.locator('[data-testid="org-undo"]');

  const taskId = await organize(session, `${F}/a`, T);
  await report.waitFor();
  const journal = join(dataDir, 'organize_undo', `${taskId}.json`);
  assert.ok(existsSync(journal));
  await visitDiskInfo(page);
  await report.waitFor();
  assert.equal(await page.locator('[data-testid="org-report-moved"]').innerText(), 'Moved: 3');
  assert.equal(await page.locator('[data-testid="org-report-output"]').innerText(), join(T, 'organized'));
  assert.equal(await undo.isEnabled(), true);
  await undo.click();
  await until(() => named('organize_undo').length === 1, 5000, 'organize_undo');
  assert.deepEqual(named('organize_undo')[0].args, { undoId: taskId });
  await report.waitFor({ state: 'detached', timeout: 10000 });
  assert.deepEqual(readdirSync(join(F, 'a')).sort(), ['a.jpg', 'b.png', 'c.txt']);
  assert.equal(existsSync(journal), false);
  assert.equal(await ui.alert.count(), 0);
  await visitDiskInfo(page);
  assert.equal(await report.count(), 0, 'undone: no report to come back to');

  // Closed by the user: gone, also after a view switch; its journal is left where it was.
  const second = await organize(session, `${F}/a`, join(root, 'T2'));
  await report.waitFor();
  await page.locator('[data-testid="org-report-close"]').click();
  assert.equal(await report.count(), 0);
  await visitDiskInfo(page);
  assert.equal(await report.count(), 0, 'closed: no report to come back to');
  assert.ok(existsSync(join(dataDir, 'organize_undo', `${second}.json`)));

  // A new scan replaces it.
  files(F, { 'b/d.jpg': 'd' });
  await organize(session, `${F}/b`, join(root, 'T3'));
  await report.waitFor();
  await ui.scan.click();
  await page.locator('[data-testid="org-preview"]').waitFor();
  assert.equal(await report.count(), 0);
  await visitDiskInfo(page);
  assert.equal(await report.count(), 0, 'scanned again: no report to come back to');
});

test('a run that ends while Disk Info is shown has its report there on the way back', async () => {
  const pause = mkdtempSync(join(tmpdir(), 'kestrav-e2e-org-pause-'));
  cleanups.push(() => rmSync(pause, { recursive: true, force: true }));
  const session = await openOrganizer({ env: { KESTRAV_PAUSE_POINT: 'organize-before-move', KESTRAV_PAUSE_DIR: pause } });
  const { page, ui, root, dataDir } = session;
  const answered = await recordAnswers(page);
  const F = join(root, 'F');
  const T = join(root, 'T');
  files(F, { 'a/a.jpg': 'aa', 'a/b.png': 'bbb' });
  mkdirSync(T);
  const taskId = await organize(session, `${F}/a`, T);
  await until(() => existsSync(join(pause, 'organize-before-move.reached')), 10000, 'the run held before its first move');
  await page.locator('[data-testid="org-progress"]').waitFor();

  await visitDiskInfo(page, false);
  writeFileSync(join(pause, 'organize-before-move.go'), '');
  await answered('organize_execute');
  assert.deepEqual(readdirSync(join(T, 'organized', 'Images')).sort(), ['a.jpg', 'b.png']);
  assert.ok(existsSync(join(dataDir, 'organize_undo', `${taskId}.json`)));

  // There at once: the answer was taken while the view was away.
  await backToOrganizer(page);
  assert.equal(await page.locator('[data-testid="org-report"]').count(), 1);
  assert.equal(await page.locator('[data-testid="org-report-moved"]').innerText(), 'Moved: 2');
  assert.equal(await page.locator('[data-testid="org-background"]').count(), 0);
  assert.equal(await page.locator('[data-testid="org-progress"]').count(), 0);
  assert.equal(await ui.scan.isDisabled(), false);
  await page.locator('[data-testid="org-undo"]').click();
  await page.locator('[data-testid="org-report"]').waitFor({ state: 'detached', timeout: 10000 });
  assert.deepEqual(readdirSync(join(F, 'a')).sort(), ['a.jpg', 'b.png']);
});

test('an Undo left midway stays busy on return, and its partial result is shown after it ended elsewhere', async () => {
  const pause = mkdtempSync(join(tmpdir(), 'kestrav-e2e-org-pause-'));
  cleanups.push(() => rmSync(pause, { recursive: true, force: true }));
  const session = await openOrganizer({ env: { KESTRAV_PAUSE_POINT: 'undo-before-restore', KESTRAV_PAUSE_DIR: pause } });
  const { page, ui, named, root } = session;
  const answered = await recordAnswers(page);
  const F = join(root, 'F');
  const T = join(root, 'T');
  files(F, { 'a/a.jpg': 'aa', 'a/b.png': 'bbb' });
  mkdirSync(T);
  await organize(session, `${F}/a`, T);
  const report = page.locator('[data-testid="org-report"]');
  const undo = page.locator('[data-testid="org-undo"]');
  await report.waitFor();
  await undo.click();
  await until(() => existsSync(join(pause, 'undo-before-restore.reached')), 10000, 'the undo held before its first file');

  await visitDiskInfo(page);
  await report.waitFor();
  assert.match(await undo.innerText(), /Undoing\.\.\./);
  assert.equal(await undo.isDisabled(), true);
  assert.equal(await page.locator('[data-testid="org-report-close"]').isDisabled(), true);

  // One original place is taken meanwhile; the undo ends while the view is away.
  writeFileSync(join(F, 'a', 'a.jpg'), 'new');
  await visitDiskInfo(page, false);
  writeFileSync(join(pause, 'undo-before-restore.go'), '');
  await answered('organize_undo');
  assert.equal(named('organize_undo').length, 1);
  await backToOrganizer(page);
  await until(async () => (await ui.alert.innerText()).includes('Restored 1, 1 failed'), 5000, 'the partial undo');
  assert.equal(await report.count(), 0);
  assert.deepEqual(readdirSync(join(F, 'a')).sort(), ['a.jpg', 'b.png']);
  // Said once: the message does not come back with the next visit.
  await ui.alert.getByRole('button').click();
  await visitDiskInfo(page);
  assert.equal(await ui.alert.count(), 0);
});
