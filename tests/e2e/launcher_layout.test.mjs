// The launcher's list rows at three window sizes, measured from the element boxes: the text
// column of a row keeps room for 20 characters, no line shorter than that is cut off in the
// middle of a word, no row is taller than the list, and the row's buttons stay inside the row
// (they wrap or fold instead of squeezing the texts).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open } from './page_session.mjs';
import { until } from './program.mjs';

const SIZES = [
  [1280, 800],
  [1200, 800],
  [900, 700],
];

const request = (fields) => ({
  request: { run_as_admin: false, schedule_secs: 0, schedule_time: '', tag: '', ...fields },
});

// Rows with every badge and button a row can carry: a schedule switch, Folder, long names and paths.
async function seed(call) {
  const entries = [
    { name: 'Touch marker', path: '/usr/bin/touch /tmp/some/long/path/marker-file-name.txt', entry_type: 'command', schedule_secs: 90, tag: 'tools' },
    { name: 'Weekly backup of the documents folder', path: 'true weekly', entry_type: 'command', schedule_time: 'W3-08:30', tag: 'backup' },
    { name: 'Example', path: 'https://www.example.com/docs/a/very/long/url/with/many/parts/indeed', entry_type: 'url' },
    { name: 'Quarterly report of the finance department.ods', path: '/home/user/Documents/finance/reports/quarterly-report-2026.ods', entry_type: 'file', run_as_admin: true },
    { name: 'Shell', path: '/bin/sh', entry_type: 'program', schedule_secs: 3600, tag: 'system tools' },
  ];
  for (const fields of entries) {
    const answer = await call('launcher_add', request(fields));
    assert.equal(answer.status, 200, JSON.stringify(answer.value));
  }
  return entries.length;
}

// For every row: the widths and the lines of its texts, in the page's own coordinates.
function measureRows() {
  const charWidth = (el) => {
    const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap';
    probe.style.font = getComputedStyle(el).font;
    probe.textContent = '0'.repeat(20);
    document.body.append(probe);
    const width = probe.getBoundingClientRect().width / 20;
    probe.remove();
    return width;
  };
  // The characters of a text node grouped by the line box they sit on.
  const lines = (node) => {
    const range = document.createRange();
    const out = [];
    let top = null;
    for (let i = 0; i < node.data.length; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      if (top === null || Math.abs(rect.top - top) > rect.height / 2) {
        out.push('');
        top = rect.top;
      }
      out[out.length - 1] += node.data[i];
    }
    return out;
  };
  const list = document.querySelector('.ql-list').getBoundingClientRect();
  return [...document.querySelectorAll('[data-testid="ql-entry"]')].map((row) => {
    const box = row.getBoundingClientRect();
    const text = row.querySelector('.ql-text');
    const name = row.querySelector('.ql-name');
    const texts = [];
    const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.data.trim() !== '') texts.push(lines(node));
    }
    const buttons = [...row.querySelectorAll('.ql-actions button')].map((b) => b.getBoundingClientRect());
    return {
      name: row.getAttribute('data-name'),
      rowHeight: box.height,
      listHeight: list.height,
      textWidth: text.getBoundingClientRect().width,
      twentyChars: 20 * charWidth(name),
      // A line under 20 characters that ends inside a word: the word was cut for want of room.
      cutShort: texts.flatMap((l) =>
        l.slice(0, -1).filter((line, i) => line.length < 20 && /[\p{L}\p{N}]$/u.test(line) && /^[\p{L}\p{N}]/u.test(l[i + 1])),
      ),
      buttonsOutside: buttons.filter((b) => b.left < box.left - 0.5 || b.right > box.right + 0.5).length,
      rowRight: box.right,
      viewport: document.documentElement.clientWidth,
    };
  });
}

test('list rows keep their texts readable at 1280x800, 1200x800 and 900x700', async () => {
  let count = 0;
  const { page, problems } = await open({
    languages: ['en-US'],
    before: async (call) => {
      count = await seed(call);
    },
  });
  await page.locator('[data-testid="launcher"]').waitFor();
  await until(async () => (await page.locator('[data-testid="ql-entry"]').count()) === count, 10000, 'the seeded rows');
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await until(async () => (await page.evaluate(() => document.documentElement.clientWidth)) <= width, 5000, 'the new size');
    const rows = await page.evaluate(measureRows);
    assert.equal(rows.length, count);
    for (const r of rows) {
      const at = `${width}x${height} "${r.name}"`;
      assert.ok(r.textWidth >= r.twentyChars, `${at}: the text column is ${Math.round(r.textWidth)} px, narrower than 20 characters (${Math.round(r.twentyChars)} px)`);
      assert.deepEqual(r.cutShort, [], `${at}: lines shorter than 20 characters cut inside a word`);
      assert.ok(r.rowHeight < r.listHeight, `${at}: the row is ${Math.round(r.rowHeight)} px tall, the list ${Math.round(r.listHeight)} px`);
      assert.equal(r.buttonsOutside, 0, `${at}: buttons outside the row`);
      assert.ok(r.rowRight <= r.viewport + 0.5, `${at}: the row ends past the window`);
    }
  }
  assert.deepEqual(problems, []);
});

test('the hotkey field shows its whole combination, and Add Entry stays on the tools\' line', async () => {
  const { page, problems } = await open({ languages: ['en-US'] });
  await page.locator('[data-testid="launcher"]').waitFor();
  const stored = page.locator('[data-testid="ql-hotkey"]');
  await until(async () => (await stored.innerText()) === '⌨️ CommandOrControl+Shift+Space', 5000, 'the stored hotkey');
  const add = page.locator('.ql-header').getByRole('button', { name: '＋ Add Entry' });
  // Whether two elements sit on one line: their vertical middles within a few pixels.
  const sameLine = async (a, b) => {
    const [p, q] = [await a.boundingBox(), await b.boundingBox()];
    return Math.abs(p.y + p.height / 2 - (q.y + q.height / 2)) < 4;
  };
  await stored.click();
  const field = page.getByLabel('hotkey', { exact: true });
  await field.press('Control+Alt+K');
  assert.equal(await field.inputValue(), 'CommandOrControl+Alt+K');
  for (const [width, height] of [[1280, 800], [900, 700]]) {
    await page.setViewportSize({ width, height });
    await until(async () => (await page.evaluate(() => document.documentElement.clientWidth)) <= width, 5000, 'the new size');
    const fits = await field.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth, left: el.scrollLeft }));
    assert.ok(fits.scroll <= fits.client, `${width}x${height}: the field shows ${fits.client} of ${fits.scroll} px`);
    assert.equal(fits.left, 0, `${width}x${height}: the field is scrolled`);
    const box = await field.boundingBox();
    const viewport = await page.evaluate(() => document.documentElement.clientWidth);
    assert.ok(box.x + box.width <= viewport, `${width}x${height}: the field ends past the window`);
    if (width === 1280) assert.ok(await sameLine(field, add), `${width}x${height}: Add Entry left the hotkey field's line`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  await stored.waitFor();
  assert.ok(await sameLine(stored, add), 'Add Entry beside the stored hotkey');
  const [button, other] = [await stored.boundingBox(), await add.boundingBox()];
  assert.ok(button.height <= other.height + 2, `the hotkey button wraps its text (${button.height} px tall, Add Entry ${other.height} px)`);
  assert.deepEqual(problems, []);
});
