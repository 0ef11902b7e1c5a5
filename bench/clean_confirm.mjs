// The confirmation click of a bulk deletion in the empty-files tab: the real page in headless
// Chromium against `kestrav --headless`. For each count the folder is filled with that many empty
// files, scanned, every file ticked, the delete question opened, and the click on its Delete
// button timed up to the frame after it (the tab's own work and the drawing it causes; the
// deletion itself runs on in the back-end and is waited for untimed).
//
//   node bench/clean_confirm.mjs KESTRAV_BINARY FIXTURE_DIR ROUNDS COUNT...
//
// Prints one line per count with the median and the slowest of the rounds.

import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [binary, fixtures, roundsText, ...counts] = process.argv.slice(2);
if (!binary || !fixtures || !roundsText || counts.length === 0) {
  console.error('usage: node bench/clean_confirm.mjs KESTRAV_BINARY FIXTURE_DIR ROUNDS COUNT...');
  process.exit(2);
}
const here = new URL('.', import.meta.url).pathname;
const e2e = join(here, '..', 'tests', 'e2e');
const require = createRequire(join(e2e, 'package.json'));
const { chromium } = require('playwright-core');
const { Program, launchEnv, tempRoot, removeRoot, until } = await import(join(e2e, 'program.mjs'));

const rounds = Math.max(1, Number(roundsText));
const root = tempRoot('bench');
const program = new Program(['--headless'], launchEnv(root), binary);
const profile = mkdtempSync(join(tmpdir(), 'kestrav-bench-chromium-'));
let browser = null;

function fill(folder, n) {
  rmSync(folder, { recursive: true, force: true });
  // A hundred files a folder, as a real tree spreads them.
  for (let i = 0; i < n; i++) {
    const sub = join(folder, `d${Math.floor(i / 100)}`);
    if (i % 100 === 0) mkdirSync(sub, { recursive: true });
    writeFileSync(join(sub, `empty${i}.txt`), '');
  }
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => (v >= 1000 ? (v / 1000).toFixed(3) + ' s' : v.toFixed(1) + ' ms');

try {
  const address = await program.listening(60000);
  const call = async (name, args = {}) =>
    fetch(`${address.origin}ipc/${name}`, {
      method: 'POST',
      headers: { 'X-Kestrav-Key': address.key, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  // Deleted for good: the Trash would only make the untimed part longer.
  if ((await call('set_delete_to_trash', { enabled: false })).status !== 200) throw new Error('set_delete_to_trash failed');
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    viewport: { width: 1200, height: 800 },
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'languages', { get: () => ['en-US'] });
    Object.defineProperty(navigator, 'language', { get: () => 'en-US' });
  });
  await page.goto(address.url);
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor({ timeout: 60000 });
  await page.locator('button[data-view="cleanengine"]').click();
  await page.locator('[data-testid="ce-empty"]').waitFor();

  for (const countText of counts) {
    const n = Number(countText);
    const folder = join(fixtures, `empty-${n}`);
    const times = [];
    for (let r = 0; r < rounds; r++) {
      fill(folder, n);
      await page.locator('[data-testid="ce-empty-source"] textarea').fill(folder);
      await page.locator('[data-testid="ce-empty-scan"]').click();
      await until(async () => (await page.locator('[data-testid="ce-count"]').innerText().catch(() => '')) === `${n} empty files found`, 600000, `the scan of ${n}`);
      await until(async () => (await page.locator('[data-testid="ce-selected"]').innerText()).startsWith(`${n} `), 60000, 'every file ticked');
      await page.locator('[data-testid="ce-delete-selected"]').click();
      await page.locator('[data-testid="ce-confirm"]').waitFor();
      const took = await page.evaluate(async () => {
        const button = [...document.querySelectorAll('[data-testid="ce-confirm"] button')].find((b) => b.textContent?.trim() === 'Delete');
        if (!button) throw new Error('no Delete button in the question');
        const start = performance.now();
        button.click();
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        return performance.now() - start;
      });
      times.push(took);
      await page.locator('[data-testid="ce-report"]').waitFor({ timeout: 600000 });
      await until(async () => (await page.locator('[data-testid="ce-count"]').innerText()) === '0 empty files found', 600000, 'the deleted rows gone');
    }
    rmSync(folder, { recursive: true, force: true });
    console.log(`${`confirm click, ${n} rows`.padEnd(28)} ours ${ms(median(times))} (slowest ${ms(Math.max(...times))}, ${times.length} rounds)`);
  }
} finally {
  if (browser) await browser.close();
  rmSync(profile, { recursive: true, force: true });
  const code = await program.stop();
  removeRoot(root);
  if (code !== 0) {
    console.error(program.stderr);
    process.exitCode = 1;
  }
}
