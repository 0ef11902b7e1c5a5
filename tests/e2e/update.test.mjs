// The About tab's software update in headless Chromium against the update tests' program
// (kestrav_update_host, beside the program under test), installed as a copy in a temporary
// folder and pointed at a local https server with a key made for the test.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { bin, sleep, until } from './program.mjs';
import { open } from './page_session.mjs';

const hostBinary = join(dirname(bin), 'kestrav_update_host');
const here = new URL('.', import.meta.url).pathname;
const work = mkdtempSync(join(tmpdir(), 'kestrav-e2e-update-'));
const served = join(work, 'served');
let server = null;
let origin = '';

const b64 = (text) => Buffer.from(text).toString('base64');

function sign(file, key = 'test') {
  execFileSync('minisign', ['-S', '-s', join(work, `${key}.sec`), '-m', file, '-t', 'kestrav release'], { stdio: 'ignore' });
  const text = readFileSync(`${file}.minisig`, 'utf8');
  rmSync(`${file}.minisig`);
  return text;
}

function publish(version, url, signatureText) {
  mkdirSync(join(served, 'kestrav'), { recursive: true });
  const manifest = { version, notes: 'Fixes', pub_date: '2026-12-01T00:00:00Z', platforms: { 'linux-x86_64': { url, signature: b64(signatureText) } } };
  writeFileSync(join(served, 'kestrav', 'latest.json'), JSON.stringify(manifest));
}

function manifestRequests() {
  const log = join(served, 'requests.log');
  if (!existsSync(log)) return 0;
  return readFileSync(log, 'utf8').split('\n').filter((line) => line === '/kestrav/latest.json').length;
}

before(async () => {
  if (!existsSync(hostBinary)) return;
  mkdirSync(served, { recursive: true });
  for (const key of ['test', 'other']) {
    execFileSync('minisign', ['-G', '-W', '-p', join(work, `${key}.pub`), '-s', join(work, `${key}.sec`)], { stdio: 'ignore' });
  }
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', join(work, 'key.pem'), '-out', join(work, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  server = spawn('python3', [join(here, '../fixtures/update_server.py'), served, join(work, 'cert.pem'), join(work, 'key.pem')], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  server.stdout.on('data', (d) => (out += d));
  const port = await until(() => /^(\d+)\n/.exec(out)?.[1], 10000, 'the update server');
  origin = `https://127.0.0.1:${port}`;
});

after(() => {
  if (server) server.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

// The installed copy of the program and a page on it, with the About tab open.
async function openAbout(t, name, { prefs = {} , tab = true } = {}) {
  if (!server) {
    t.skip('kestrav_update_host is not built');
    return null;
  }
  const installDir = join(work, name);
  mkdirSync(installDir);
  const program = join(installDir, 'kestrav');
  copyFileSync(hostBinary, program);
  chmodSync(program, 0o751);
  const env = {
    KESTRAV_TEST_UPDATER_ENDPOINT: `${origin}/kestrav/latest.json`,
    KESTRAV_TEST_UPDATER_PUBKEY: b64(readFileSync(join(work, 'test.pub'), 'utf8')),
    KESTRAV_TEST_UPDATER_CA: join(work, 'cert.pem'),
  };
  const session = await open({
    languages: ['en-US'],
    binary: program,
    env,
    before: async (call) => {
      // No automatic check unless the scenario asks for one.
      const all = { auto_update_enabled: 'false', ...prefs };
      for (const [key, value] of Object.entries(all)) await call('set_preference', { key, value });
    },
  });
  if (tab) {
    await session.page.locator('button[data-view="settings"]').click();
    await session.page.getByRole('tab', { name: /About/ }).click();
  }
  return { ...session, program_: session.program, installDir, program, original: readFileSync(program) };
}

function expectUntouched(s) {
  assert.deepEqual(readFileSync(s.program), s.original, 'the program file changed');
  assert.deepEqual(readdirSync(s.installDir), ['kestrav']);
}

test('about: up to date, back to idle after 3 s, the check time stored', async (t) => {
  const s = await openAbout(t, 'same');
  if (!s) return;
  const { page, named } = s;
  await until(async () => (await page.locator('[data-testid="version"]').innerText()) === 'v1.4.1', 3000, 'v1.4.1');
  publish('1.4.1', `${origin}/none`, 'x');
  const before = Date.now();
  await page.getByTestId('update-check').click();
  await page.getByText('You are up to date').waitFor();
  const shownAt = Date.now();
  await until(() => named('set_preference').some((c) => c.args.key === 'last_update_check'), 3000, 'the stored check time');
  const stored = Number(named('set_preference').find((c) => c.args.key === 'last_update_check').args.value);
  assert.ok(stored >= before && stored <= Date.now(), `last_update_check ${stored}`);
  await until(async () => (await page.getByTestId('update-status').getAttribute('data-state')) === 'idle', 5000, 'idle');
  const shown = Date.now() - shownAt;
  assert.ok(shown > 2500 && shown < 4500, `up to date for ${shown} ms`);
});

test('about: a signed 1.4.2 is confirmed, downloaded to 100 %, installed and started again', async (t) => {
  const s = await openAbout(t, 'good');
  if (!s) return;
  const { page } = s;
  // The new version records its arguments and starts the real program again in its place,
  // which serves the same address: the page then reloads.
  const again = join(work, 'kestrav-again');
  copyFileSync(hostBinary, again);
  chmodSync(again, 0o755);
  const record = join(work, 'good-args');
  const script = `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}'\nexec '${again}' "$@"\n`;
  const pkg = join(served, 'kestrav-1.4.2');
  writeFileSync(pkg, script);
  publish('1.4.2', `${origin}/kestrav-1.4.2`, sign(pkg));

  await page.evaluate(() => {
    window.__beforeRestart = true;
    sessionStorage.setItem('seen', '[]');
    const seen = () => {
      const text = document.querySelector('[data-testid="update-check"]')?.textContent ?? '';
      const list = JSON.parse(sessionStorage.getItem('seen') || '[]');
      if (list.at(-1) !== text) sessionStorage.setItem('seen', JSON.stringify([...list, text]));
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByTestId('update-check').click();
  const dialog = page.getByTestId('update-confirm');
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /New version 1\.4\.2 available/);
  await dialog.getByRole('button', { name: 'Install Now' }).click();

  await until(() => existsSync(record), 15000, 'the new version started');
  await sleep(200);
  assert.equal(readFileSync(record, 'utf8'), '--headless\n');
  assert.equal(readFileSync(s.program, 'utf8'), script);
  assert.equal(statSync(s.program).mode & 0o7777, 0o751);
  assert.deepEqual(readdirSync(s.installDir), ['kestrav']);

  // The page reloads once the restarted program's event stream is back, and is served again.
  await until(
    () => page.evaluate(() => window.__beforeRestart === undefined && document.querySelector('[data-testid="app-frame"][data-ready="true"]') !== null),
    20000,
    'the page reloaded from the restarted program',
  ).catch((error) => {
    throw new Error(`${error.message}\nstdout: ${s.program_.stdout}\nstderr: ${s.program_.stderr.slice(-3000)}`);
  });
  const seen = JSON.parse((await page.evaluate(() => sessionStorage.getItem('seen'))) ?? '[]');
  assert.ok(seen.includes('Downloading 100%'), `the button showed ${JSON.stringify(seen)}`);
});

test('about: a bad update shows its error for 8 s and changes nothing', async (t) => {
  const s = await openAbout(t, 'bad');
  if (!s) return;
  const { page } = s;
  const make = (name, body) => {
    const pkg = join(served, name);
    writeFileSync(pkg, body);
    return pkg;
  };
  const cases = [
    { name: 'wrong key id', error: /not with the updater's key/, setup: () => { const p = make('wrong-key', 'new'); publish('1.4.2', `${origin}/wrong-key`, sign(p, 'other')); } },
    { name: 'tampered file', error: /does not match the downloaded file/, setup: () => { const p = make('tampered', 'new'); const sig = sign(p); writeFileSync(p, 'evil'); publish('1.4.2', `${origin}/tampered`, sig); } },
    { name: 'bad global signature', error: /global signature is not valid/, setup: () => { const p = make('bad-global', 'new'); publish('1.4.2', `${origin}/bad-global`, sign(p).replace('kestrav release', 'kestrav RELEASE')); } },
    { name: 'http package', atCheck: true, error: /not https/, setup: () => { const p = make('plain', 'new'); publish('1.4.2', origin.replace('https:', 'http:') + '/plain', sign(p)); } },
  ];
  for (const [i, c] of cases.entries()) {
    c.setup();
    await page.getByTestId('update-check').click();
    if (!c.atCheck) {
      const dialog = page.getByTestId('update-confirm');
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Install Now' }).click();
    }
    const error = page.getByTestId('update-error');
    await error.waitFor({ timeout: 10000 });
    assert.match(await error.innerText(), c.error, c.name);
    assert.ok((await page.getByTestId('update-status').innerText()).startsWith('Update failed'), c.name);
    const shownAt = Date.now();
    expectUntouched(s);
    if (i === 0) {
      await error.waitFor({ state: 'detached', timeout: 10000 });
      const shown = Date.now() - shownAt;
      assert.ok(shown > 7000 && shown < 9500, `the error showed for ${shown} ms`);
    } else {
      await error.waitFor({ state: 'detached', timeout: 10000 });
    }
  }
});

test('automatic check: off means none, a day old means one ~5 s after opening, leaving early cancels it', async (t) => {
  const dayAndHourAgo = String(Date.now() - 25 * 3_600_000);
  const s = await openAbout(t, 'auto', { prefs: { last_update_check: dayAndHourAgo }, tab: false });
  if (!s) return;
  const { page, call } = s;
  publish('1.4.1', `${origin}/none`, 'x');
  const settings = page.locator('button[data-view="settings"]');
  const help = page.locator('button[data-view="help"]');

  // Off: nothing within 10 s.
  let count = manifestRequests();
  await settings.click();
  await sleep(10000);
  assert.equal(manifestRequests(), count, 'a check ran while switched off');

  // On, last check 25 h ago: one request about 5 s after the view opens.
  await call('set_preference', { key: 'auto_update_enabled', value: 'true' });
  await help.click();
  count = manifestRequests();
  await settings.click();
  const opened = Date.now();
  await until(() => manifestRequests() === count + 1, 10000, 'the automatic check');
  const after = Date.now() - opened;
  assert.ok(after > 4000 && after < 7500, `the check came ${after} ms after opening`);
  await sleep(1500);
  assert.equal(manifestRequests(), count + 1);

  // Leaving within the 5 s cancels it.
  await call('set_preference', { key: 'last_update_check', value: dayAndHourAgo });
  await help.click();
  count = manifestRequests();
  await settings.click();
  await sleep(2000);
  await help.click();
  await sleep(6000);
  assert.equal(manifestRequests(), count, 'a check ran after the view was left');
});

test('a build without a release server: the About tab says so, and no check ever runs', async (t) => {
  if (!existsSync(hostBinary)) {
    t.skip('kestrav_update_host is not built');
    return;
  }
  // The update tests' program with no endpoint and no key, as the default build is.
  const { page, calls, named } = await open({
    languages: ['en-US'],
    binary: hostBinary,
    before: async (call) => {
      // Switched on and never checked: a build with a server would check 5 s after opening.
      await call('set_preference', { key: 'auto_update_enabled', value: 'true' });
      await call('set_preference', { key: 'last_update_check', value: '0' });
    },
  });
  await page.locator('button[data-view="settings"]').click();
  const opened = Date.now();
  await page.getByRole('tab', { name: /About/ }).click();
  const line = page.getByTestId('update-not-configured');
  await line.waitFor();
  assert.equal(await line.innerText(), 'Updates are not configured for this build');
  assert.ok(await page.getByTestId('update-check').isDisabled());
  await sleep(Math.max(0, 8000 - (Date.now() - opened)));
  const shell = (name) => calls.filter((c) => c.road === 'shell' && c.name === name);
  assert.equal(shell('updater/check').length, 0, 'an update check ran');
  assert.ok(shell('updater/configured').length >= 1);
  assert.equal(named('set_preference').filter((c) => c.args.key === 'last_update_check').length, 0);
  assert.equal(await page.getByTestId('update-status').getAttribute('data-state'), 'idle');
});
