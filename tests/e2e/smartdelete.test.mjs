// The similar-files view in headless Chromium against `kestrav --headless`: a scan of two
// folders, and a plain file given as a folder.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './program.mjs';
import { open } from './page_session.mjs';

test('two folders scanned in order at the default 80%; a file given as a folder is refused', async () => {
  const { page, named, root } = await open({ languages: ['en-US'] });
  const F = join(root, 'F');
  mkdirSync(join(F, 'a'), { recursive: true });
  mkdirSync(join(F, 'b'), { recursive: true });
  const body = 'identical content for the similar-files scan\n'.repeat(200);
  writeFileSync(join(F, 'a', 'one.txt'), body);
  writeFileSync(join(F, 'a', 'two.txt'), body);
  writeFileSync(join(F, 'b', 'alone.txt'), 'nothing like it\n'.repeat(30));
  writeFileSync(join(F, 'f.txt'), 'x');
  await page.locator('button[data-view="smartdelete"]').click();
  await page.locator('[data-testid="smartdelete"]').waitFor();
  assert.equal(await page.locator('[data-threshold="0.8"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('[data-threshold="1"]').getAttribute('title'), 'Exact duplicates only (100%)');

  await page.locator('[data-testid="sd-source"] textarea').fill(`${join(F, 'a')}\n${join(F, 'b')}`);
  await page.locator('[data-testid="sd-scan"]').click();
  await page.locator('[data-testid="sd-result"]').waitFor({ timeout: 15000 });
  assert.deepEqual(
    named('smartdelete_scan').map((c) => c.args),
    [join(F, 'a'), join(F, 'b')].map((path) => ({ request: { path, threshold: 0.8, recursive: true } })),
  );
  assert.equal(await page.locator('[data-testid="sd-group"]').count(), 1);
  assert.equal(await page.locator('[data-testid="sd-group-similarity"]').innerText(), '100%');
  await page.locator('[data-testid="sd-group"] .org-group-toggle').click();
  assert.equal(await page.locator('[data-testid="sd-score"]').innerText(), '100%');

  await page.locator('[data-testid="sd-source"] textarea').fill(`${join(F, 'a')}\n${join(F, 'f.txt')}`);
  await page.locator('[data-testid="sd-scan"]').click();
  const alert = page.locator('[data-testid="sd-alert"]');
  await until(async () => (await alert.count()) === 1 && (await alert.innerText()).includes(`Path is not a directory: ${join(F, 'f.txt')}`), 15000, 'the refusal');
  assert.equal(await page.locator('[data-testid="sd-group"]').count(), 0);
});

test('a double click on Scan scans once', async () => {
  const { page, named, root } = await open({ languages: ['en-US'] });
  const F = join(root, 'F');
  mkdirSync(F, { recursive: true });
  const body = 'the same text twice\n'.repeat(100);
  writeFileSync(join(F, 'one.txt'), body);
  writeFileSync(join(F, 'two.txt'), body);
  await page.locator('button[data-view="smartdelete"]').click();
  await page.locator('[data-testid="sd-source"] textarea').fill(F);
  await page.locator('[data-testid="sd-scan"]').dblclick();
  await page.locator('[data-testid="sd-result"]').waitFor({ timeout: 15000 });
  await until(async () => (await page.locator('[data-testid="sd-scan"]').isEnabled()), 15000, 'the scan to end');
  assert.equal(named('smartdelete_scan').length, 1);
  assert.equal(await page.locator('[data-testid="sd-group"]').count(), 1);
});
