// The page in headless Chromium against `kestrav --headless`: it loads and draws the frame from
// the back-end's answers; every path that names no file answers the page; each load
// carries its own style nonce, named in its own response's policy.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { Program, launchEnv, tempRoot, removeRoot, outputDir } from './program.mjs';

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

let root, program, address, browser;

before(async () => {
  root = tempRoot('page');
  program = new Program(['--headless'], launchEnv(root));
  address = await program.listening();
  const profile = mkdtempSync(join(tmpdir(), 'kestrav-e2e-chromium-'));
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1200, height: 800 },
  });
  mkdirSync(outputDir, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal(await program.stop(), 0, program.stderr);
  if (root) removeRoot(root);
});

function styleNonce(html) {
  const m = /<style nonce="(\d+)">/.exec(html);
  return m && m[1];
}

test('the page draws the frame from the back-end\'s answers', async () => {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  const response = await page.goto(address.url);
  assert.equal(response.status(), 200);
  assert.equal(await page.title(), 'Kestrav');
  // The frame is ready once the last view was read; the stored theme (dark) is applied.
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor({ timeout: 10000 });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark', null, { timeout: 10000 });
  // The inline style applied (its nonce admitted it) and page text is not selectable.
  const looks = await page.evaluate(() => ({
    background: getComputedStyle(document.documentElement).backgroundColor,
    select: getComputedStyle(document.querySelector('.title-bar-name')).userSelect,
  }));
  assert.deepEqual(looks, { background: 'rgb(15, 15, 20)', select: 'none' });
  await page.screenshot({ path: join(outputDir, 'page.png') });
  assert.deepEqual(problems, [], 'no script or policy errors');
  await page.close();
});

test('without the launch key every call is refused and the frame falls back to its defaults', async () => {
  const page = await browser.newPage();
  const refused = [];
  page.on('response', (r) => r.url().includes('/ipc/') && refused.push(r.status()));
  await page.goto(address.origin);
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor({ timeout: 10000 });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  // The launcher view draws its empty list once its own refused call has come back.
  await page.locator('main[data-view="launcher"] [data-testid="empty-state"]').waitFor({ timeout: 10000 });
  assert.ok(refused.length > 0 && refused.every((s) => s === 403), String(refused));
  await page.close();
});

test('a path that names no file answers the page', async () => {
  const page = await browser.newPage();
  for (const path of ['launcher/view/1', 'no-such-file.js', 'index']) {
    const response = await page.goto(address.origin + path);
    assert.equal(response.status(), 200, path);
    assert.match(response.headers()['content-type'], /^text\/html/, path);
    assert.match(await response.text(), /<div id="root"><\/div>/, path);
  }
  const logo = await page.goto(address.origin + 'logo.svg');
  assert.equal(logo.headers()['content-type'], 'image/svg+xml');
  assert.match(await logo.text(), /^<svg/);
  await page.close();
});

test('two loads carry different style nonces, each named in its own policy', async () => {
  const page = await browser.newPage();
  const seen = [];
  for (let i = 0; i < 2; i++) {
    // A new document each time (the query only makes the address differ).
    const response = await page.goto(`${address.origin}?load=${i}#key=${address.key}`, { waitUntil: 'load' });
    const html = await response.text();
    const policy = response.headers()['content-security-policy'];
    const nonce = styleNonce(html);
    assert.ok(nonce, html);
    const style = policy.split('; ').find((d) => d.startsWith('style-src '));
    assert.deepEqual(style.split(' ').filter((s) => s.startsWith("'nonce-")), [`'nonce-${nonce}'`]);
    const script = policy.split('; ').find((d) => d.startsWith('script-src '));
    assert.match(script, /^script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
    seen.push(nonce);
    await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor({ timeout: 10000 });
  }
  assert.notEqual(seen[0], seen[1]);
  await page.close();
});
