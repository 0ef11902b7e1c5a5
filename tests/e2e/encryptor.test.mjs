// The encryptor view in headless Chromium against `kestrav --headless`, each scenario with its
// own data folder and the folders F (inputs) and T (outputs).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { open, cleanups } from './page_session.mjs';

const CONTENT = 'k'.repeat(512);

function fixtures() {
  const base = mkdtempSync(join(tmpdir(), 'kestrav-e2e-enc-'));
  const F = join(base, 'F');
  const T = join(base, 'T');
  for (const dir of [F, T, join(F, 'd')]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(F, 'a.txt'), CONTENT);
  writeFileSync(join(F, 'b.txt'), 'erase me');
  writeFileSync(join(F, 'a\\b.txt'), 'backslash content');
  writeFileSync(join(F, 'r.pdf'), 'report');
  writeFileSync(join(F, 'a'), 'list a');
  writeFileSync(join(F, 'b'), 'list b');
  writeFileSync(join(F, 'd', 'one'), '1');
  writeFileSync(join(F, 'd', 'two'), '2');
  cleanups.push(() => rmSync(base, { recursive: true, force: true }));
  return { F, T };
}

async function openEncryptor({ seed, languages = ['en-US'], env = {} } = {}) {
  const fx = fixtures();
  const session = await open({ languages, env, before: seed ? (call) => seed(call, fx) : undefined });
  await session.page.locator('button[data-view="encryptor"]').click();
  await session.page.locator('[data-testid="encryptor"]').waitFor();
  return { ...session, ...fx };
}

const tab = (page, name) => page.getByRole('tab', { name, exact: true }).click();
const error = (page) => page.locator('[data-testid="enc-error"]');
const main = (page, name) => page.locator('.enc-body').getByRole('button', { name, exact: true });

test('encrypt: the input checks, a result panel, and a secure erase behind a matching confirmation', async () => {
  const { page, named, F, problems } = await openEncryptor();
  await main(page, 'Encrypt').click();
  assert.equal(await error(page).innerText(), 'Please select a file first');
  await page.getByLabel('File', { exact: true }).fill(join(F, 'none'));
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await main(page, 'Encrypt').click();
  await until(async () => (await error(page).innerText()) === `Path does not exist: ${join(F, 'none')}`, 5000, 'the path check');
  assert.deepEqual(named('check_path_exists').at(-1).args, { path: join(F, 'none') });
  assert.equal(named('encrypt_file').length, 0);

  await page.getByLabel('File', { exact: true }).fill(join(F, 'a.txt'));
  await main(page, 'Encrypt').click();
  await page.locator('[data-testid="enc-result"]').waitFor();
  assert.deepEqual(named('encrypt_file')[0].args, { request: { path: join(F, 'a.txt'), password: 'pw', secure_erase: false } });
  assert.equal(await page.locator('[data-testid="enc-output"]').innerText(), join(F, 'a.txt.enc'));
  assert.equal(await page.locator('[data-testid="enc-size"]').innerText(), 'Original size: 512.0 B');

  await page.getByLabel('File', { exact: true }).fill(join(F, 'b.txt'));
  await page.getByLabel('Secure erase original file (multi-pass overwrite)').check();
  await page.getByLabel('Confirm password').fill('pw2');
  await main(page, 'Encrypt').click();
  assert.equal(await error(page).innerText(), 'The passwords do not match');
  assert.equal(named('encrypt_file').length, 1);
  await page.getByLabel('Confirm password').fill('pw');
  await main(page, 'Encrypt').click();
  await until(() => named('encrypt_file').length === 2, 5000, 'the second encrypt_file');
  assert.equal(named('encrypt_file')[1].args.request.secure_erase, true);
  await until(() => !existsSync(join(F, 'b.txt')) && existsSync(join(F, 'b.txt.enc')), 10000, 'the erased original');
  assert.deepEqual(problems, []);
});

test('decrypt: the output beside it, the question before replacing, the same-file rule and the delete', async () => {
  const { page, named, F } = await openEncryptor({
    seed: async (call, { F }) => {
      for (const name of ['a\\b.txt', 'r.pdf']) {
        const r = await call('encrypt_file', { request: { path: join(F, name), password: 'pw', secure_erase: false } });
        assert.equal(r.status, 200, JSON.stringify(r.value));
      }
    },
  });
  await tab(page, 'Decrypt');
  const encrypted = join(F, 'a\\b.txt.enc');
  page.once('dialog', (d) => d.accept(encrypted));
  await page.locator('.enc-field', { hasText: 'Encrypted file' }).getByRole('button', { name: 'Browse' }).click();
  const output = page.getByLabel('Output Directory', { exact: true });
  await until(async () => (await output.inputValue()) === join(F, 'a\\b.txt'), 5000, 'the output path');
  await page.getByLabel('Password', { exact: true }).fill('pw');

  // The output exists: the question names it; declined, nothing is sent and no error shows.
  const questions = [];
  page.once('dialog', (d) => {
    questions.push(d.message());
    d.dismiss();
  });
  await main(page, 'Decrypt').click();
  await until(() => questions.length === 1, 5000, 'the question');
  assert.equal(questions[0], `${join(F, 'a\\b.txt')} already exists. Replace it?`);
  assert.deepEqual(named('check_path_exists').at(-1).args, { path: join(F, 'a\\b.txt') });
  await sleep(200);
  assert.equal(named('decrypt_file').length, 0);
  assert.equal(await error(page).count(), 0);

  writeFileSync(join(F, 'a\\b.txt'), 'changed since');
  page.once('dialog', (d) => d.accept());
  await main(page, 'Decrypt').click();
  await page.locator('[data-testid="enc-result"]').waitFor();
  assert.deepEqual(named('decrypt_file')[0].args, { request: { path: encrypted, password: 'pw', output_path: join(F, 'a\\b.txt') } });
  assert.equal(readFileSync(join(F, 'a\\b.txt'), 'utf8'), 'backslash content');

  // A wrong password: the back-end answers the empty text, the tab says what it means.
  await page.getByLabel('Password', { exact: true }).fill('wrong');
  page.once('dialog', (d) => d.accept());
  await main(page, 'Decrypt').click();
  await until(() => named('decrypt_file').length === 2, 5000, 'the second decrypt_file');
  await error(page).waitFor();
  assert.equal(await error(page).innerText(), 'Wrong password, or the file is damaged');
  assert.equal(await page.locator('[data-testid="enc-result"]').count(), 0);

  // Delete after decrypting: a separate output → the encrypted file goes and the field empties.
  await page.getByLabel('Encrypted file', { exact: true }).fill(join(F, 'r.pdf.enc'));
  await output.fill(join(F, 'r2.pdf'));
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await page.getByLabel('Delete encrypted file after decryption').check();
  await main(page, 'Decrypt').click();
  await until(() => named('delete_file_permanently').length === 1, 10000, 'delete_file_permanently');
  assert.deepEqual(named('delete_file_permanently')[0].args, { path: join(F, 'r.pdf.enc') });
  await until(async () => (await page.getByLabel('Encrypted file', { exact: true }).inputValue()) === '', 5000, 'the emptied field');
  assert.ok(!existsSync(join(F, 'r.pdf.enc')));
});

test('decrypt into a folder: the derived name inside it, a question only when that file exists', async () => {
  const { page, named, F, T } = await openEncryptor({
    seed: async (call, { F }) => {
      assert.equal((await call('encrypt_file', { request: { path: join(F, 'r.pdf'), password: 'pw', secure_erase: false } })).status, 200);
    },
  });
  const D = join(T, 'Documents');
  mkdirSync(D);
  writeFileSync(join(D, 'r.pdf'), 'older');
  const questions = [];
  const answer = (d) => {
    questions.push(d.message());
    d.accept();
  };
  await tab(page, 'Decrypt');
  const encrypted = page.getByLabel('Encrypted file', { exact: true });
  const output = page.getByLabel('Output Directory', { exact: true });
  await page.getByLabel('Password', { exact: true }).fill('pw');

  // A typed folder: no question, the file of the derived name inside it.
  await encrypted.fill(join(F, 'r.pdf.enc'));
  await output.fill(T);
  page.on('dialog', answer);
  await main(page, 'Decrypt').click();
  await page.locator('[data-testid="enc-result"]').waitFor();
  assert.deepEqual(questions, []);
  assert.deepEqual(named('decrypt_file')[0].args, { request: { path: join(F, 'r.pdf.enc'), password: 'pw', output_path: join(T, 'r.pdf') } });
  assert.equal(await page.locator('[data-testid="enc-output"]').innerText(), join(T, 'r.pdf'));
  assert.equal(readFileSync(join(T, 'r.pdf'), 'utf8'), 'report');
  assert.equal(await error(page).count(), 0);

  // A folder browsed before the encrypted file was chosen, holding a file of the derived name:
  // the question names that file.
  page.off('dialog', answer);
  await encrypted.fill('');
  page.once('dialog', (d) => d.accept(D));
  await page.locator('.enc-field', { hasText: 'Output Directory' }).getByRole('button', { name: 'Browse' }).click();
  await until(async () => (await output.inputValue()) === `${D}/`, 5000, 'the browsed folder');
  await encrypted.fill(join(F, 'r.pdf.enc'));
  page.on('dialog', answer);
  await main(page, 'Decrypt').click();
  await until(() => named('decrypt_file').length === 2, 5000, 'the second decrypt_file');
  assert.deepEqual(questions, [`${join(D, 'r.pdf')} already exists. Replace it?`]);
  assert.equal(named('decrypt_file')[1].args.request.output_path, join(D, 'r.pdf'));
  await until(() => readFileSync(join(D, 'r.pdf'), 'utf8') === 'report', 5000, 'the replaced file');
  assert.ok(existsSync(join(F, 'r.pdf.enc')));
});

test('a double click on a start button sends one call', async () => {
  const { page, named, F, T } = await openEncryptor({
    seed: async (call, { F }) => {
      assert.equal((await call('encrypt_file', { request: { path: join(F, 'r.pdf'), password: 'pw', secure_erase: false } })).status, 200);
    },
  });
  await page.getByLabel('File', { exact: true }).fill(join(F, 'a.txt'));
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await main(page, 'Encrypt').dblclick();
  await page.locator('[data-testid="enc-result"]').waitFor();

  await tab(page, 'Decrypt');
  await page.getByLabel('Encrypted file', { exact: true }).fill(join(F, 'r.pdf.enc'));
  await page.getByLabel('Output Directory', { exact: true }).fill(join(T, 'once.pdf'));
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await main(page, 'Decrypt').dblclick();
  await page.locator('[data-testid="enc-result"]').waitFor();

  await tab(page, 'Batch Encrypt');
  await page.getByLabel('paths').fill(join(F, 'a'));
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await main(page, 'Encrypt all').dblclick();
  await page.locator('[data-testid="enc-batch-result"]').waitFor();
  await sleep(300);
  for (const name of ['encrypt_file', 'decrypt_file', 'encrypt_batch']) assert.equal(named(name).length, 1, name);
});

test('decrypting onto the encrypted file itself keeps it: no delete, the kept-file line', async () => {
  const { page, named, F } = await openEncryptor({
    seed: async (call, { F }) => {
      assert.equal((await call('encrypt_file', { request: { path: join(F, 'r.pdf'), password: 'pw', secure_erase: false } })).status, 200);
    },
  });
  await tab(page, 'Decrypt');
  await page.getByLabel('Encrypted file', { exact: true }).fill(join(F, 'r.pdf.enc'));
  await page.getByLabel('Output Directory', { exact: true }).fill(`${F}/./r.pdf.enc`);
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await page.getByLabel('Delete encrypted file after decryption').check();
  page.once('dialog', (d) => d.accept());
  await main(page, 'Decrypt').click();
  await page.locator('[data-testid="enc-note"]').waitFor();
  assert.equal(await page.locator('[data-testid="enc-note"]').innerText(), 'The encrypted file was kept: the output is the same file');
  assert.equal(named('decrypt_file').length, 1);
  assert.equal(named('delete_file_permanently').length, 0);
  assert.equal(readFileSync(join(F, 'r.pdf.enc'), 'utf8'), 'report');
});

test('batches: the list as typed, the counts with one error, a folder listed, batch decryption', async () => {
  const { page, named, F, T } = await openEncryptor();
  await tab(page, 'Batch Encrypt');
  await page.evaluate(() => {
    window.__progress = [];
    new MutationObserver(() => {
      const count = document.querySelector('[data-testid="enc-progress-count"]');
      if (count) window.__progress.push(count.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByLabel('paths').fill(`${join(F, 'a')}\n\n ${join(F, 'b')} \n${join(F, 'none')}`);
  await page.getByLabel('Password', { exact: true }).fill('pw');
  const before = Date.now();
  await main(page, 'Encrypt all').click();
  await page.locator('[data-testid="enc-batch-result"]').waitFor();
  const request = named('encrypt_batch')[0].args.request;
  assert.deepEqual({ ...request, task_id: undefined }, { paths: [join(F, 'a'), join(F, 'b'), join(F, 'none')], password: 'pw', secure_erase: false, task_id: undefined });
  assert.match(request.task_id, /^enc-\d+$/);
  assert.ok(Number(request.task_id.slice(4)) >= before - 1000);
  assert.match(await page.locator('[data-testid="enc-batch-result"]').innerText(), /Encrypted: 2\nErrors: 1/);
  const seen = await page.evaluate(() => window.__progress);
  assert.ok(seen.every((text) => /^\d\/3$/.test(text)), JSON.stringify(seen));

  page.once('dialog', (d) => d.accept(join(F, 'd')));
  await page.getByRole('button', { name: '📁 Folder' }).click();
  await until(() => named('list_files_in_dir').length === 1, 5000, 'list_files_in_dir');
  assert.deepEqual(named('list_files_in_dir')[0].args, { path: join(F, 'd') });
  await until(async () => (await page.getByLabel('paths').inputValue()).split('\n').sort().join() === [join(F, 'd', 'one'), join(F, 'd', 'two')].join(), 5000, 'the list replaced');

  await tab(page, 'Batch Decrypt');
  await page.getByLabel('paths').fill(`${join(F, 'a.enc')}\n${join(F, 'b.enc')}`);
  await page.getByLabel('Output Directory', { exact: true }).fill(T);
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await main(page, 'Decrypt all').click();
  await page.locator('[data-testid="enc-batch-result"]').waitFor();
  const decrypt = named('decrypt_batch')[0].args.request;
  assert.equal(decrypt.output_dir, T);
  assert.match(decrypt.task_id, /^dec-\d+$/);
  assert.match(await page.locator('[data-testid="enc-batch-result"]').innerText(), /Decrypted: 2/);
  assert.equal(await page.locator('[data-testid="enc-batch-errors"]').count(), 0);
  assert.equal(readFileSync(join(T, 'a'), 'utf8'), 'list a');

  // Every file failing with the empty text: the meaning beside the count.
  await page.getByLabel('Password', { exact: true }).fill('wrong');
  await main(page, 'Decrypt all').click();
  await until(() => named('decrypt_batch').length === 2, 5000, 'the second decrypt_batch');
  await until(async () => (await page.locator('[data-testid="enc-batch-errors"]').count()) === 1, 10000, 'the error count');
  assert.equal(await page.locator('[data-testid="enc-batch-errors"]').innerText(), 'Errors: 2 · Wrong password, or the file is damaged');
  // A missing file fails with a text of its own: the count, and that text under it.
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await page.getByLabel('paths').fill(join(F, 'none.enc'));
  await main(page, 'Decrypt all').click();
  await until(() => named('decrypt_batch').length === 3, 5000, 'the third decrypt_batch');
  await until(async () => (await page.locator('[data-testid="enc-batch-errors"]').count()) === 1, 10000, 'the error count');
  assert.equal(await page.locator('[data-testid="enc-batch-errors"]').innerText(), `Errors: 1\nPATH_NOT_FOUND: ${join(F, 'none.enc')}`);
});

test('folder: Cancel while packing stops the run, and nothing is left beside the folder', async () => {
  const { page, named, F } = await openEncryptor();
  const big = join(F, 'big');
  // Eight thousand small files that do not compress: packing takes long enough to cancel.
  for (let d = 0; d < 80; d++) {
    mkdirSync(join(big, `d${d}`), { recursive: true });
    for (let i = 0; i < 100; i++) writeFileSync(join(big, `d${d}`, `f${i}.bin`), randomBytes(4096));
  }
  await tab(page, 'Folder');
  page.once('dialog', (d) => d.accept(big));
  await page.getByRole('button', { name: 'Browse' }).click();
  await until(async () => (await page.getByLabel('Folder', { exact: true }).inputValue()) === big, 5000, 'the folder');
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await main(page, 'Folder').click();
  await until(() => named('encrypt_folder').length === 1, 5000, 'encrypt_folder');
  const { request } = named('encrypt_folder')[0].args;
  assert.deepEqual({ ...request, task_id: undefined }, { path: big, password: 'pw', secure_erase: false, task_id: undefined });
  assert.match(request.task_id, /^encfolder-\d+$/);
  await page.getByRole('button', { name: '✕ Cancel' }).click();
  await until(() => named('cancel_task').length === 1, 5000, 'cancel_task');
  assert.deepEqual(named('cancel_task')[0].args, { taskId: request.task_id });
  await until(async () => (await error(page).count()) === 1 && (await error(page).innerText()) === 'Cancelled', 30000, 'Cancelled').catch(async (e) => {
    throw new Error(`${e.message}: ${await page.locator('.enc-body').innerText()} / ${JSON.stringify(named('cancel_task').map((c) => c.at - named('encrypt_folder')[0].at))}`);
  });
  assert.equal(await page.locator('[data-testid="enc-result"]').count(), 0);
  assert.ok(!existsSync(`${big}.zip.enc`));
});

test('folder erase: the progress names the erase of the originals, and Cancel during it stops before the next file', async () => {
  // The program stops after the first pass of the first file it erases, until the test lets it go.
  const pause = mkdtempSync(join(tmpdir(), 'kestrav-e2e-pause-'));
  cleanups.push(() => rmSync(pause, { recursive: true, force: true }));
  const { page, named, F, problems } = await openEncryptor({ env: { KESTRAV_PAUSE_POINT: 'erase-between-passes', KESTRAV_PAUSE_DIR: pause } });
  const album = join(F, 'album');
  mkdirSync(album);
  const names = ['p1.jpg', 'p2.jpg', 'p3.jpg', 'p4.jpg'];
  for (const name of names) writeFileSync(join(album, name), `photo ${name}`);
  await tab(page, 'Folder');
  page.once('dialog', (d) => d.accept(album));
  await page.getByRole('button', { name: 'Browse' }).click();
  await until(async () => (await page.getByLabel('Folder', { exact: true }).inputValue()) === album, 5000, 'the folder');
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await page.getByLabel('Securely erase original folder after encryption').check();
  await page.getByLabel('Confirm password').fill('pw');
  await main(page, 'Folder').click();
  await until(() => existsSync(join(pause, 'erase-between-passes.reached')), 30000, 'the erase under way');
  const stage = page.locator('[data-testid="enc-progress-stage"]');
  await until(async () => (await stage.count()) === 1 && (await stage.innerText()) === 'Erasing the originals 0/4', 5000, 'the erase phase').catch(async (e) => {
    throw new Error(`${e.message}: ${await page.locator('.enc-body').innerText()}`);
  });
  assert.equal(await page.locator('[data-testid="enc-progress-count"]').count(), 0);
  assert.ok(existsSync(`${album}.zip.enc`));

  // Cancel reaches the erase: once the program has taken the stop (the button says so), the
  // paused file is finished (its content is overwritten already) and nothing after it is touched.
  await page.getByRole('button', { name: '✕ Cancel' }).click();
  await page.getByRole('button', { name: 'Stopping…' }).waitFor({ timeout: 5000 });
  assert.ok(await page.getByRole('button', { name: 'Stopping…' }).isDisabled());
  assert.equal(named('cancel_task').at(-1).args.taskId, named('encrypt_folder')[0].args.request.task_id);
  writeFileSync(join(pause, 'erase-between-passes.go'), '');
  const left = page.locator('[data-testid="enc-erase-left"]');
  await until(async () => (await left.count()) === 1, 30000, 'the erase outcome');
  assert.equal((await left.innerText()).split('\n')[0], 'The archive is complete; the erase stopped: 3 files stay in the folder');
  const staying = names.filter((name) => existsSync(join(album, name)));
  assert.equal(staying.length, 3, JSON.stringify(staying));
  for (const name of staying) assert.equal(readFileSync(join(album, name), 'utf8'), `photo ${name}`);
  assert.equal(await page.locator('[data-testid="enc-progress"]').count(), 0);
  assert.deepEqual(problems, []);
});

test('folder erase refused: each file that kept the folder is listed with its reason', async () => {
  const { page, F, call, problems } = await openEncryptor();
  const album = join(F, 'album');
  mkdirSync(album);
  writeFileSync(join(album, 'plain.jpg'), 'plain');
  writeFileSync(join(album, 'kept.jpg'), 'kept');
  linkSync(join(F, 'r.pdf'), join(album, 'shared.pdf'));
  assert.equal((await call('diskguard_protect_add', { paths: [join(album, 'kept.jpg')] })).status, 200);
  await tab(page, 'Folder');
  page.once('dialog', (d) => d.accept(album));
  await page.getByRole('button', { name: 'Browse' }).click();
  await until(async () => (await page.getByLabel('Folder', { exact: true }).inputValue()) === album, 5000, 'the folder');
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await page.getByLabel('Securely erase original folder after encryption').check();
  await page.getByLabel('Confirm password').fill('pw');
  await main(page, 'Folder').click();
  const left = page.locator('[data-testid="enc-erase-left"]');
  await until(async () => (await left.count()) === 1, 30000, 'the erase outcome');
  assert.equal((await left.innerText()).split('\n')[0], 'The archive is complete; the folder was not erased and nothing in it was touched, because of these files:');
  const entries = (await page.locator('[data-testid="enc-left-entry"]').allInnerTexts()).sort();
  assert.deepEqual(entries, [`${join(album, 'kept.jpg')} — protected`, `${join(album, 'shared.pdf')} — it has other names (2 names)`]);
  for (const name of ['plain.jpg', 'kept.jpg', 'shared.pdf']) assert.ok(existsSync(join(album, name)), name);
  assert.equal(await error(page).count(), 0);
  assert.deepEqual(problems, []);
});

test('after the commit: a taken name gives way, and an erase that cannot happen says what was made', async () => {
  const { page, named, F, problems } = await openEncryptor();
  const note = page.locator('[data-testid="enc-note"]');
  // An earlier encrypted file of the output's name stays; the new one takes the next name.
  writeFileSync(join(F, 'r.pdf.enc'), 'the only copy');
  await page.getByLabel('File', { exact: true }).fill(join(F, 'r.pdf'));
  await page.getByLabel('Password', { exact: true }).fill('pw');
  await main(page, 'Encrypt').click();
  await page.locator('[data-testid="enc-result"]').waitFor();
  assert.equal(await page.locator('[data-testid="enc-output"]').innerText(), join(F, 'r.pdf_1.enc'));
  assert.equal(await note.innerText(), `The name was taken, nothing was replaced: saved as ${join(F, 'r.pdf_1.enc')}`);
  assert.equal(readFileSync(join(F, 'r.pdf.enc'), 'utf8'), 'the only copy');

  // A file with a second name: encrypted, not erased, and the page says both (no error line).
  linkSync(join(F, 'a.txt'), join(F, 'second-name.txt'));
  await page.getByLabel('File', { exact: true }).fill(join(F, 'a.txt'));
  await page.getByLabel('Secure erase original file (multi-pass overwrite)').check();
  await page.getByLabel('Confirm password').fill('pw');
  await main(page, 'Encrypt').click();
  await until(() => named('encrypt_file').length === 2, 5000, 'the second encrypt_file');
  await until(async () => (await note.count()) === 1 && (await note.innerText()).startsWith('Encrypted to'), 10000, 'the note');
  assert.equal(await note.innerText(), `Encrypted to ${join(F, 'a.txt.enc')}; the original was not erased: it has other names (2 names)`);
  assert.equal(await error(page).count(), 0);
  assert.ok(existsSync(join(F, 'a.txt.enc')));
  assert.equal(readFileSync(join(F, 'a.txt'), 'utf8'), CONTENT);
  assert.deepEqual(problems, []);
});

test('recovery: the copied script restores a file with the password on standard input; German keeps the hint default', async () => {
  const { page, F, T } = await openEncryptor({
    languages: ['de-DE'],
    seed: async (call, { F }) => {
      assert.equal((await call('encrypt_file', { request: { path: join(F, 'a.txt'), password: 'pw', secure_erase: false } })).status, 200);
    },
  });
  await tab(page, 'Stapelverschlüsselung');
  assert.equal(await page.locator('[data-testid="enc-batch-hint"]').innerText(), 'Each file is encrypted individually as a .enc file. 📁 expands a folder into its files.');
  await tab(page, 'Entschlüsseln');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.getByRole('button', { name: /Notfall-Wiederherstellung/ }).click();
  assert.match(await page.locator('.enc-format').innerText(), /N bytes\s+original filename \(UTF-8\)/);
  assert.match(await page.locator('[data-testid="enc-script"]').innerText(), /^# Emergency decrypt — requires: pip install cryptography argon2-cffi/);
  await page.getByRole('button', { name: '📋 Skript kopieren' }).click();
  const script = await page.evaluate(() => navigator.clipboard.readText());
  writeFileSync(join(T, 'rescue.py'), script);
  // Detached, without a terminal: getpass reads the password from standard input.
  const child = spawn('/usr/bin/python3', [join(T, 'rescue.py'), join(F, 'a.txt.enc'), join(T, 'out')], { detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  child.stdin.end('pw\n');
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 0, out);
  assert.match(out, /Restored: a\.txt \(512 bytes\)/);
  assert.equal(readFileSync(join(T, 'out'), 'utf8'), CONTENT);
});
