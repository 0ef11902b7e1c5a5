// A folder reached through a symbolic link (as a home folder's Downloads on another disk) in the
// duplicates view, in headless Chromium against `kestrav --headless`: the scan lists the real
// paths, a row's Delete and a group delete remove their copies, and the report says so.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './program.mjs';
import { open } from './page_session.mjs';

test('duplicates in a folder given through a link: the real paths listed, a row and a group deleted, the report', async () => {
  const session = await open({ languages: ['en-US'] });
  const { page, named, root } = session;
  const real = join(root, 'disk', 'Downloads');
  const linked = join(root, 'Downloads');
  mkdirSync(join(real, 'sub'), { recursive: true });
  symlinkSync(real, linked);
  const body = (tag) => `linked duplicate ${tag}\n`.repeat(64);
  for (const tag of ['one', 'two']) {
    writeFileSync(join(real, `${tag}-a.bin`), body(tag));
    writeFileSync(join(real, 'sub', `${tag}-b.bin`), body(tag));
  }

  await page.locator('button[data-view="cleanengine"]').click();
  await page.locator('[data-testid="cleanengine"]').waitFor();
  await page.locator('[data-testid="cleanengine"] [data-tab="duplicates"]').click();
  await page.locator('[data-testid="dup-source"] textarea').fill(linked);
  await page.locator('[data-testid="dup-scan"]').click();
  await page.locator('[data-testid="dup-result"]').waitFor({ timeout: 15000 });
  await until(async () => page.locator('[data-testid="dup-scan"]').isEnabled(), 15000, 'the scan end');
  const groups = page.locator('[data-testid="dup-group"]');
  assert.equal(await groups.count(), 2);

  // The rows name the files by their real paths: one spelling, the one the actions act on.
  for (let i = 0; i < 2; i++) await groups.nth(i).locator('.ce-toggle').click();
  const listed = await page.locator('[data-testid="dup-file"]').evaluateAll((els) => els.map((e) => e.getAttribute('data-path')));
  assert.deepEqual(
    [...listed].sort(),
    ['one-a.bin', 'sub/one-b.bin', 'sub/two-b.bin', 'two-a.bin'].map((n) => join(real, n)).sort(),
  );

  // A row's Delete: the copy goes, nothing is refused.
  const first = groups.first();
  const rowPath = await first.locator('[data-testid="dup-file"]').nth(1).getAttribute('data-path');
  await first.locator('[data-testid="dup-file"]').nth(1).locator('[data-testid="dup-delete-file"]').click();
  await until(() => named('diskguard_delete_duplicate').length === 1, 5000, 'the row delete');
  const sent = named('diskguard_delete_duplicate')[0].args.request;
  assert.equal(sent.path, rowPath);
  assert.ok(sent.group.files.some((f) => f.path === rowPath), 'the group with the row');
  assert.equal(named('delete_path').length, 0);
  await until(() => !existsSync(rowPath), 5000, 'the row file gone');
  // A group left with one file is no group any more.
  await until(async () => (await groups.count()) === 1, 5000, 'the group of the row gone');
  assert.equal(await page.locator(`[data-testid="dup-file"][data-path="${rowPath}"]`).count(), 0);
  assert.equal(await page.locator('[data-testid="dg-alert"]').count(), 0);

  // The other group, deleted as a selection: the report counts the deleted copy.
  const second = groups.first();
  const kept = await second.locator('[data-testid="dup-file"]').first().getAttribute('data-path');
  const doomed = await second.locator('[data-testid="dup-file"]').nth(1).getAttribute('data-path');
  await second.locator('input[type="checkbox"]').first().check();
  await page.locator('[data-testid="dup-delete-selected"]').click();
  const report = page.locator('[data-testid="dup-report"]');
  await report.waitFor({ timeout: 10000 });
  const text = await report.innerText();
  assert.match(text, /Deletion complete[\s\S]*Deleted: 1/);
  assert.doesNotMatch(text, /Errors/);
  assert.equal(existsSync(doomed), false);
  assert.equal(existsSync(kept), true);
  assert.equal(existsSync(join(linked, 'two-a.bin')) || existsSync(join(linked, 'sub', 'two-b.bin')), true);
});

test('organizer preview of a folder given through a link: the real paths listed, a row deleted as a scan row', async () => {
  const session = await open({ languages: ['en-US'] });
  const { page, named, root } = session;
  const real = join(root, 'disk', 'Inbox');
  const linked = join(root, 'Inbox');
  mkdirSync(real, { recursive: true });
  symlinkSync(real, linked);
  writeFileSync(join(real, 'note.txt'), 'note\n');
  writeFileSync(join(real, 'other.txt'), 'other\n');

  await page.locator('button[data-view="organizer"]').click();
  await page.locator('[data-testid="organizer"]').waitFor();
  await page.locator('[data-testid="org-source"] textarea').fill(linked);
  await page.locator('[data-testid="org-scan"]').click();
  await page.locator('[data-testid="org-preview"]').waitFor({ timeout: 15000 });
  await page.locator('[data-testid="org-group"] .org-group-toggle').first().click();
  const rows = page.locator('[data-testid="org-file"]');
  const listed = await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-path')));
  assert.deepEqual([...listed].sort(), [join(real, 'note.txt'), join(real, 'other.txt')]);

  const row = rows.filter({ hasText: 'note.txt' });
  await row.getByRole('button', { name: 'Delete' }).click();
  const dialog = page.locator('[data-testid="org-delete-dialog"]');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Confirm' }).click();
  await until(() => named('delete_path').length === 1, 5000, 'the row delete');
  assert.deepEqual(named('delete_path')[0].args, { path: join(real, 'note.txt'), scanned: true });
  await until(() => !existsSync(join(real, 'note.txt')), 5000, 'the row file gone');
  await until(async () => (await page.locator('[data-testid="org-file"]').count()) === 1, 5000, 'the row gone');
  assert.equal(await page.locator('[data-testid="org-alert"]').count(), 0);
  assert.equal(existsSync(join(real, 'other.txt')), true);
});
