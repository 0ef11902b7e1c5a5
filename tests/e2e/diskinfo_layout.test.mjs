// The Disk Info tab's largest files at three window sizes in headless Chromium against
// `kestrav --headless`: the list takes the view's width, and no name or path of a row is
// squeezed into short lines; a long path is cut and shown whole as its tooltip.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './program.mjs';
import { loopVolume } from './loop_volume.mjs';
import { open } from './page_session.mjs';

const SIZES = [
  [1280, 800],
  [1200, 800],
  [900, 700],
];
const MIN_CHARS = 20;

// Per text node of a row: its lines (characters grouped by their line's top) and how many of
// its characters the element that holds it can show side by side.
function measureRow(row) {
  const out = [];
  const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
  const canvas = document.createElement('canvas').getContext('2d');
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? '';
    if (text.trim().length < MIN_CHARS) continue;
    const lines = new Map();
    const range = document.createRange();
    for (let i = 0; i < text.length; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      const top = Math.round(rect.top);
      lines.set(top, (lines.get(top) ?? 0) + 1);
    }
    const holder = node.parentElement;
    const style = getComputedStyle(holder);
    canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const perChar = canvas.measureText(text).width / text.length;
    out.push({ text, lines: [...lines.values()], fits: holder.clientWidth / perChar, title: holder.getAttribute('title') });
  }
  return out;
}

test('largest files: full width, one line per name and path, the whole path in the tooltip', async (t) => {
  const L = loopVolume(t, 'dglayout');
  if (L === null) return;
  const deep = join(L, 'home', 'user', 'Videos', 'holidays in the mountains', '2024 summer trip with the whole family');
  mkdirSync(deep, { recursive: true });
  writeFileSync(join(deep, 'family-film-from-the-summer-trip-uncut.mp4'), Buffer.alloc(3 << 20, 1));
  writeFileSync(join(L, 'home', 'user', 'b.bin'), Buffer.alloc(2 << 20, 2));
  writeFileSync(join(L, 'a-file-with-a-name-longer-than-twenty.bin'), Buffer.alloc(1 << 20, 3));

  const { page, named } = await open({ languages: ['en-US'] });
  await page.locator('button[data-view="diskguard"]').click();
  const card = page.locator(`[data-testid="dg-disk"][data-mount="${L}"]`);
  await card.waitFor();
  await page.locator('[data-top-count="10"]').click();
  await card.locator('[data-testid="dg-scan-top"]').click();
  await until(() => named('diskguard_scan_top_files').length === 1, 5000, 'the scan');
  const rows = card.locator('[data-testid="dg-top-row"]');
  await until(async () => (await rows.count()) >= 3, 10000, 'the rows');

  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForFunction(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
    const where = `${width}x${height}`;
    const body = await page.locator('[data-testid="dg-diskinfo"]').boundingBox();
    const list = await card.locator('[data-testid="dg-top"]').boundingBox();
    assert.ok(list.width >= 0.85 * body.width, `${where}: the list is ${Math.round(list.width)} px of ${Math.round(body.width)}`);
    const measured = await rows.evaluateAll((els, [fn, min]) => els.map(new Function('MIN_CHARS', `return (${fn})`)(min)), [measureRow.toString(), MIN_CHARS]);
    const texts = measured.flat();
    assert.ok(texts.some((m) => m.text.startsWith(deep)), `${where}: the deep path is listed`);
    for (const m of texts) {
      assert.equal(m.lines.length, 1, `${where}: "${m.text}" takes ${m.lines.length} lines (${m.lines.join(', ')} characters)`);
      assert.ok(m.fits >= MIN_CHARS, `${where}: "${m.text}" has room for ${m.fits.toFixed(1)} characters`);
      assert.equal(m.title, m.text, `${where}: the tooltip of "${m.text}"`);
    }
  }
  const path = card.locator(`[data-testid="dg-top-row"] .dg-file-path`, { hasText: 'family-film' });
  await page.setViewportSize({ width: 900, height: 700 });
  assert.ok(await path.evaluate((el) => el.scrollWidth > el.clientWidth), 'the deep path is cut at 900 px');
});
