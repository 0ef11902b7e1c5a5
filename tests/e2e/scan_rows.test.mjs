// The page sends what its rows saw: the junk and cold-file tabs send each row's record of the
// scan with the act on it, so that an item changed between the scan and the act stays. Each test
// scans in the page, changes the disk as a user would, acts in the page, then checks the request
// and the disk.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { removeRoot, run, tempRoot, until } from './program.mjs';
import { cleanups, open } from './page_session.mjs';

// Junk roots in fixture folders; the temporary folders' clock two days on, so that the
// fixture's files, just made, count as left over.
function junkEnv() {
  const J = tempRoot('rows');
  cleanups.push(async () => removeRoot(J));
  const dirs = { home: join(J, 'home'), cache: join(J, 'cache'), state: join(J, 'state'), tmp: join(J, 'tmp'), systmp: join(J, 'systmp') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  const env = { HOME: dirs.home, XDG_CACHE_HOME: dirs.cache, XDG_STATE_HOME: dirs.state, TMPDIR: dirs.tmp, KESTRAV_SYSTEM_TEMP: dirs.systmp };
  env.KESTRAV_TEST_JUNK_NOW = String(Math.floor(Date.now() / 1000) + 2 * 86400);
  return { dirs, env };
}

async function openTab(tab, env) {
  const session = await open({ languages: ['en-US'], env });
  await session.page.locator('button[data-view="cleanengine"]').click();
  await session.page.locator('[data-testid="cleanengine"]').waitFor();
  await session.page.locator(`[data-testid="cleanengine"] [data-tab="${tab}"]`).click();
  return session;
}

test('junk: each path goes with its row’s record; a build folder made anew after the scan stays', async () => {
  const { dirs, env } = junkEnv();
  const build = join(dirs.home, 'Projects', 'app', 'build');
  mkdirSync(build, { recursive: true });
  writeFileSync(join(build, 'out.bin'), 'x'.repeat(5000));
  writeFileSync(join(dirs.tmp, 'scratch.tmp'), 'tmp!');
  const { page, named, call } = await openTab('junk', env);
  const scanned = (await call('junk_scan')).value;
  const seenOf = new Map(scanned.categories.flatMap((c) => c.paths.map((p) => [p.path, p.seen])));
  // A folder's record: its identity, with its birth time where the file system keeps one.
  const keys = seenOf.get(build) && Object.keys(seenOf.get(build));
  assert.ok(
    [['kind', 'dev', 'ino'], ['kind', 'dev', 'ino', 'btime', 'btime_nsec']].some((k) => JSON.stringify(k) === JSON.stringify(keys)),
    JSON.stringify(keys),
  );

  await page.locator('[data-testid="ce-junk-scan"]').click();
  await page.locator('[data-testid="ce-junk-result"]').waitFor({ timeout: 10000 });
  const dev = page.locator('[data-testid="ce-junk-cat"][data-id="dev_artifacts"]');
  await dev.locator('[data-testid="ce-junk-details"]').click();
  await dev.locator(`[data-testid="ce-junk-path"][data-path="${build}"] input`).check();

  // Between the scan and the clean: the build folder moved away, a new one with a deploy script.
  renameSync(build, build + '.old');
  mkdirSync(build);
  writeFileSync(join(build, 'deploy.sh'), '#!/bin/sh\necho deploy\n');

  await page.locator('[data-testid="ce-junk-clean"]').click();
  const dialog = page.locator('[data-testid="ce-confirm"]');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await until(() => named('junk_scan').length === 2, 10000, 'the rescan');
  const request = named('junk_clean')[0].args.request;
  assert.ok(request.paths.includes(build) && request.paths.includes(join(dirs.tmp, 'scratch.tmp')), request.paths.join());
  assert.deepEqual(request.seen, request.paths.map((p) => seenOf.get(p)));

  const report = page.locator('[data-testid="ce-report"]');
  await report.waitFor({ timeout: 10000 });
  assert.match(await report.innerText(), new RegExp(`PATH_CHANGED[^\\n]*${build.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  assert.equal(readFileSync(join(build, 'deploy.sh'), 'utf8'), '#!/bin/sh\necho deploy\n');
  assert.equal(existsSync(join(build + '.old', 'out.bin')), true);
  assert.equal(existsSync(join(dirs.tmp, 'scratch.tmp')), false, 'the unchanged item went');
});

test('cold files: the migration sends each file’s record; a file saved after the scan stays, skipped', async () => {
  const { env } = junkEnv();
  const { page, named, root, call } = await openTab('cold', env);
  const F = join(root, 'F');
  const A = join(root, 'A');
  mkdirSync(F, { recursive: true });
  for (const n of ['plan.txt', 'budget.txt']) writeFileSync(join(F, n), 'old ' + n);
  await run('touch', ['-a', '-d', '200 days ago', join(F, 'plan.txt'), join(F, 'budget.txt')]);
  const scanned = (await call('diskguard_scan_cold', { request: { path: F, days_threshold: 90 } })).value;
  const seenOf = new Map(scanned.files.map((f) => [f.info.path, f.seen]));
  assert.equal(seenOf.size, 2);

  await page.locator('[data-testid="cold-source"] textarea').fill(F);
  await page.locator('[data-testid="cold-scan"]').click();
  await page.locator('[data-testid="cold-result"]').waitFor({ timeout: 10000 });
  assert.equal(await page.locator('[data-testid="cold-row"]').count(), 2);

  // A new version saved over plan.txt: written, not read, so its last access still says cold.
  writeFileSync(join(F, 'plan.txt'), 'the plan, revised');

  await page.locator('[data-testid="cold-archive"] input').fill(A);
  await page.locator('[data-testid="cold-migrate"]').click();
  await page.locator('[data-testid="cold-report"]').waitFor({ timeout: 10000 });
  const request = named('diskguard_migrate_cold')[0].args.request;
  assert.deepEqual(request.seen, request.files.map((p) => seenOf.get(p)));
  assert.match(await page.locator('[data-testid="cold-report"]').innerText(), /Migrated: 1[\s\S]*Skipped: 1/);
  assert.equal(readFileSync(join(F, 'plan.txt'), 'utf8'), 'the plan, revised');
  assert.equal(existsSync(join(A, 'plan.txt')), false);
  assert.equal(readFileSync(join(A, 'budget.txt'), 'utf8'), 'old budget.txt');
});
