// The frame's layout by element boxes (not pixels): at the window sizes users meet, and at the
// page's default zoom, every sidebar entry lies wholly inside the window, none needs a scroll.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open } from './page_session.mjs';

// [width, height]: a common laptop window, the real window's default, and a small window.
const SIZES = [
  [1280, 800],
  [1200, 800],
  [900, 700],
];

test('the sidebar: all eleven entries inside the window, apart and clickable, at 1280x800, 1200x800 and 900x700', async () => {
  const { page, problems } = await open({ languages: ['en-US'] });
  const entries = page.locator('[data-testid="sidebar"] button[data-view]');
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    assert.equal(await entries.count(), 11);
    const boxes = [];
    for (const entry of await entries.all()) {
      const box = await entry.boundingBox();
      const view = await entry.getAttribute('data-view');
      assert.ok(box, `${view} has a box at ${width}x${height}`);
      assert.ok(box.y >= 0 && box.y + box.height <= height + 0.5, `${view} inside the window at ${width}x${height}: ${JSON.stringify(box)}`);
      assert.ok(box.height >= 32, `${view} stays a target of its own at ${width}x${height}: ${box.height}px`);
      boxes.push({ view, ...box });
    }
    for (let i = 1; i < boxes.length; i++) {
      assert.ok(boxes[i].y >= boxes[i - 1].y + boxes[i - 1].height - 0.5, `${boxes[i].view} below ${boxes[i - 1].view} at ${width}x${height}`);
    }
    const sidebar = await page.locator('[data-testid="sidebar"]').evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
    assert.ok(sidebar.scroll <= sidebar.client + 1, `the sidebar does not scroll at ${width}x${height}: ${JSON.stringify(sidebar)}`);
    // The last entry opens its view from where it is drawn.
    await page.locator('button[data-view="settings"]').click();
    await page.locator('main[data-view="settings"]').waitFor();
    await page.locator('button[data-view="launcher"]').click();
    await page.locator('main[data-view="launcher"]').waitFor();
  }
  assert.deepEqual(problems, []);
});
