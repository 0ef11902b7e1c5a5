// The help view in headless Chromium against `kestrav --headless`: sections, the accordion, and
// the footer's link handed to the system opener (a recording stand-in xdg-open on PATH).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './program.mjs';
import { open } from './page_session.mjs';

test('sections, one open question at a time, and the web-site link opened by the system', async () => {
  const bin = mkdtempSync(join(tmpdir(), 'kestrav-e2e-opener-'));
  const record = join(bin, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const { page } = await open({ languages: ['en-US'], env: { PATH: `${bin}:${process.env.PATH}` } });
  await page.locator('button[data-view="help"]').click();
  await page.locator('[data-testid="help"]').waitFor();
  assert.equal(await page.locator('.help-section.active').getAttribute('data-section'), 'overview');
  await page.getByRole('button', { name: 'What is Kestrav?' }).waitFor();

  await page.locator('[data-section="launcher"]').click();
  await page.locator('[data-question="2"] button').click();
  assert.equal(await page.locator('[data-question="2"]').getAttribute('data-open'), 'true');
  await page.locator('[data-question="3"] button').click();
  assert.equal(await page.locator('[data-open="true"]').count(), 1, 'opening one closes the other');
  await page.locator('[data-section="encryptor"]').click();
  assert.equal(await page.locator('[data-question]').count(), 4);
  assert.equal(await page.locator('[data-open="true"]').count(), 0);
  assert.match(await page.locator('.help-head').innerText(), /4 questions/);

  await page.locator('[data-testid="help-site"]').click();
  await until(() => existsSync(record) && readFileSync(record, 'utf8').includes('\n'), 5000, 'the opener');
  assert.equal(readFileSync(record, 'utf8'), 'https://www.kestrav.app/\n');
});
