// The frame in headless Chromium against `kestrav --headless`, each scenario with its own data
// folder: start-up from fresh and stored preferences, the sidebar and the last view, the title
// bar's window buttons and drag region, the keyboard zoom, and a short call that stays
// reachable while the browser's connections are taken by long ones.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { sleep, until } from './program.mjs';
import { open, cleanups } from './page_session.mjs';

const rootStyle = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    accent: document.documentElement.dataset.accent,
    bg: document.documentElement.style.getPropertyValue('--app-bg'),
    zoom: document.documentElement.style.zoom,
  }));

test('fresh data: the browser language is chosen and stored, the dark theme, indigo, zoom 1.2, the launcher', async () => {
  const { page, named, problems } = await open({ languages: ['zh-TW', 'en-US'] });
  await until(() => named('set_language').length > 0, 5000, 'set_language');
  assert.deepEqual(named('set_language')[0].args, { lang: 'zh-CN' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.deepEqual(await rootStyle(page), { theme: 'dark', accent: 'indigo', bg: 'rgba(15,15,20,0.82)', zoom: '1.2' });
  // The sidebar's tooltips and the launcher's empty state speak Simplified Chinese.
  assert.equal(await page.locator('main[data-view="launcher"] .ql-title').innerText(), '快速启动');
  assert.match(await page.locator('main[data-view="launcher"] [data-testid="empty-state"]').innerText(), /^🚀\n暂无条目/);
  assert.equal(await page.locator('button[data-view="settings"]').getAttribute('title'), '设置');
  assert.equal(await page.getByRole('button', { name: '最小化' }).count(), 1);
  // The second selection at mount read the stored code: one store only.
  await sleep(300);
  assert.equal(named('set_language').length, 1);
  assert.deepEqual(problems, []);
});

test('stored French and the retired dark-red theme: French without asking the browser, light stored back', async () => {
  const { page, named } = await open({
    languages: ['de-DE'],
    before: async (call) => {
      assert.equal((await call('set_language', { lang: 'fr' })).status, 200);
      assert.equal((await call('set_theme', { theme: 'dark-red' })).status, 200);
    },
  });
  await until(() => named('set_theme').length > 0, 5000, 'set_theme');
  assert.deepEqual(named('set_theme')[0].args, { theme: 'light' });
  assert.equal((await rootStyle(page)).theme, 'light');
  assert.equal(await page.locator('button[data-view="settings"]').getAttribute('title'), 'Paramètres');
  assert.equal(named('set_language').length, 0);
});

test('the sidebar stores the view once, ignores the active one, and a reload starts there', async () => {
  const { page, named } = await open();
  await until(() => named('set_last_view').length > 0, 5000, 'the first set_last_view');
  assert.deepEqual(named('set_last_view').map((c) => c.args), [{ view: 'launcher' }]);
  await page.locator('button[data-view="activitylog"]').click();
  await until(() => named('set_last_view').length === 2, 5000, 'set_last_view activitylog');
  assert.deepEqual(named('set_last_view')[1].args, { view: 'activitylog' });
  await page.locator('button[data-view="activitylog"]').click();
  await sleep(300);
  assert.equal(named('set_last_view').length, 2, 'the active view again sends nothing');
  assert.equal(await page.locator('main').getAttribute('data-view'), 'activitylog');
  await page.reload();
  await page.locator('[data-testid="app-frame"][data-ready="true"]').waitFor();
  assert.equal(await page.locator('main').getAttribute('data-view'), 'activitylog');
});

test('maximize squares the corners and drops the shadow; the drag region toggles it without a command', async () => {
  const { page, calls, named } = await open({ languages: ['en-US'] });
  const looks = () =>
    page.evaluate(() => {
      const shell = getComputedStyle(document.querySelector('.app-shell'));
      return { radius: shell.borderTopLeftRadius, shadow: shell.boxShadow };
    });
  const rounded = await looks();
  assert.equal(rounded.radius, '10px');
  assert.notEqual(rounded.shadow, 'none');

  await page.getByRole('button', { name: 'Maximize' }).click();
  await until(async () => (await looks()).radius === '0px', 5000, 'square corners');
  assert.equal((await looks()).shadow, 'none');
  assert.deepEqual(named('window_maximize').map((c) => c.args), [{}]);
  await page.getByRole('button', { name: 'Maximize' }).click();
  await until(async () => (await looks()).radius === '10px', 5000, 'rounded again');

  const before = calls.filter((c) => c.road === 'ipc').length;
  await page.locator('[data-testid="title-bar"]').dblclick({ position: { x: 300, y: 10 } });
  await until(async () => (await looks()).radius === '0px', 5000, 'maximized by the drag region');
  assert.equal(calls.filter((c) => c.road === 'ipc').length, before, 'no command was sent');
  assert.ok(calls.some((c) => c.road === 'shell' && c.name === 'window/drag_region_toggle_maximize'));
});

test('Ctrl+= five times: zoom 1.7, stored once about 400 ms after the last press; Ctrl+0: 1.2', async () => {
  const { page, named } = await open();
  await until(async () => (await rootStyle(page)).zoom === '1.2', 5000, 'zoom 1.2');
  await sleep(500);
  await page.locator('main').click();
  for (let i = 0; i < 5; i++) await page.keyboard.press('Control+Equal');
  const last = Date.now();
  assert.equal((await rootStyle(page)).zoom, '1.7');
  await until(() => named('set_preference').length > 0, 3000, 'the stored zoom');
  await sleep(600);
  const stored = named('set_preference');
  assert.deepEqual(stored.map((c) => c.args), [{ key: 'ui_zoom', value: '1.7' }]);
  const delay = stored[0].at - last;
  assert.ok(delay >= 300 && delay < 900, `stored ${delay} ms after the last press`);
  await page.keyboard.press('Control+Digit0');
  await until(async () => (await rootStyle(page)).zoom === '1.2', 3000, 'zoom 1.2 again');
});

test('with six calls waiting on a locked database, cancel_task from the page answers within a second', async () => {
  const { page, root, address } = await open();
  const db = join(root, 'data', 'com.kestrav.app', 'kestrav.db');
  const lock = spawn('sqlite3', [db], { stdio: ['pipe', 'ignore', 'inherit'] });
  cleanups.push(async () => lock.kill());
  lock.stdin.write('.timeout 20000\nBEGIN EXCLUSIVE;\n');
  await sleep(500);
  // The page's own road: its stream id on the event stream, each call answered 202 at once and
  // its result on that stream.
  const result = await page.evaluate(async (key) => {
    const stream = 'probe' + Math.random().toString(36).slice(2);
    const results = new Map();
    const source = new EventSource(`/events?key=${key}&stream=${stream}`);
    await new Promise((resolve) => source.addEventListener('open', resolve, { once: true }));
    source.addEventListener('kestrav:ipc', (m) => {
      const d = JSON.parse(m.data);
      results.set(d.call, { at: performance.now(), ...d });
    });
    const post = (name, args, call) =>
      fetch('/ipc/' + name, {
        method: 'POST',
        headers: { 'X-Kestrav-Key': key, 'X-Kestrav-Stream': stream, 'X-Kestrav-Call': call, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      }).then((r) => r.status);
    const statuses = [];
    for (let i = 0; i < 6; i++) statuses.push(await post('set_preference', { key: 'probe', value: String(i) }, 'slow' + i));
    const start = performance.now();
    statuses.push(await post('cancel_task', { taskId: 'nope' }, 'cancel'));
    while (!results.has('cancel') && performance.now() - start < 3000) await new Promise((r) => setTimeout(r, 20));
    const cancel = results.get('cancel');
    source.close();
    return { statuses, cancel: cancel && { body: cancel.body, status: cancel.status, ms: cancel.at - start }, slowDone: [...results.keys()].filter((k) => k.startsWith('slow')).length };
  }, address.key);
  assert.deepEqual(result.statuses, [202, 202, 202, 202, 202, 202, 202]);
  assert.ok(result.cancel, 'cancel_task answered');
  assert.deepEqual({ status: result.cancel.status, body: result.cancel.body }, { status: 200, body: 'false' });
  assert.ok(result.cancel.ms < 1000, `answered in ${result.cancel.ms} ms`);
  assert.equal(result.slowDone, 0, 'the long calls were still waiting');
});
