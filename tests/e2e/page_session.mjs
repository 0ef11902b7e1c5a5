// A program with its own data folder and a Chromium page on it that records every call the page
// makes; what a test opens is closed again after the test file.

import { after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { Program, launchEnv, tempRoot, removeRoot } from './program.mjs';

const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
export const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

// A program with its own data folder and a browser page on it that records every command call.
export async function open({ languages, before, timezoneId, locale, env = {}, binary } = {}) {
  const root = tempRoot('frame');
  const program = new Program(['--headless'], launchEnv(root, env), binary);
  const address = await program.listening();
  const call = async (name, args = {}) => {
    const r = await fetch(`${address.origin}ipc/${name}`, {
      method: 'POST',
      headers: { 'X-Kestrav-Key': address.key, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    return { status: r.status, value: await r.json() };
  };
  if (before) await before(call);
  const profile = mkdtempSync(join(tmpdir(), 'kestrav-e2e-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1200, height: 800 },
    ...(timezoneId ? { timezoneId } : {}),
    ...(locale ? { locale } : {}),
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  if (languages) {
    await page.addInitScript((list) => {
      Object.defineProperty(navigator, 'languages', { get: () => list });
      Object.defineProperty(navigator, 'language', { get: () => list[0] });
    }, languages);
  }
  const calls = [];
  page.on('request', (r) => {
    const m = /\/(ipc|shell)\/(.+)$/.exec(new URL(r.url()).pathname);
    if (m && r.method() === 'POST') calls.push({ road: m[1], name: decodeURIComponent(m[2]), args: JSON.parse(r.postData() || '{}'), at: Date.now() });
  });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  const done = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
    assert.equal(await program.stop(), 0, program.stderr);
    removeRoot(root);
  };
  cleanups.push(done);
  await page.goto(address.url);
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor({ timeout: 10000 });
  const named = (name) => calls.filter((c) => c.road === 'ipc' && c.name === name);
  return { root, program, address, page, calls, named, call, problems, dataDir: join(root, 'data', 'com.kestrav.app') };
}

