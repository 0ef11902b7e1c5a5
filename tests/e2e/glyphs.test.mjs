// The page's Chinese, Japanese and emoji texts drawn with real glyphs, not the missing-glyph box:
// each character is drawn on a canvas in the font its element uses and compared with what the
// same font draws for U+10FFFD, a private-use code point that no font on the machine has. A
// character without a glyph draws exactly that; one with a glyph draws something else, and an
// emoji draws in colour.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { open } from './page_session.mjs';

// In the page: for each character of `text`, whether it drew ink unlike the missing glyph, and
// whether it drew in colour. `selector` names the element whose font is used.
function drawn(page, selector, text) {
  return page.evaluate(
    ({ selector, text }) => {
      const element = document.querySelector(selector);
      if (!element) return { error: `no element ${selector}` };
      const style = getComputedStyle(element);
      const font = `${style.fontStyle} ${style.fontWeight} 40px ${style.fontFamily}`;
      const draw = (s) => {
        const canvas = document.createElement('canvas');
        canvas.width = 96;
        canvas.height = 64;
        const g = canvas.getContext('2d');
        g.font = font;
        g.fillStyle = '#000';
        g.textBaseline = 'middle';
        g.fillText(s, 8, 32);
        const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
        return { pixels, width: g.measureText(s).width };
      };
      const missing = draw('\u{10FFFD}');
      const out = [];
      // Code points, a variation selector kept with the one before it.
      for (const ch of text.match(/.\uFE0F?/gu)) {
        if (/\s/u.test(ch)) continue;
        const one = draw(ch);
        let ink = 0;
        let colour = 0;
        let differs = one.width !== missing.width;
        for (let i = 0; i < one.pixels.length; i += 4) {
          const [r, gr, b, a] = [one.pixels[i], one.pixels[i + 1], one.pixels[i + 2], one.pixels[i + 3]];
          if (a > 0) ink += 1;
          if (a > 64 && (Math.abs(r - gr) > 24 || Math.abs(gr - b) > 24 || Math.abs(r - b) > 24)) colour += 1;
          if (!differs && (a !== missing.pixels[i + 3] || r !== missing.pixels[i])) differs = true;
        }
        out.push({ ch, ink, colour, differs, width: one.width, missingWidth: missing.width });
      }
      return { font, out };
    },
    { selector, text },
  );
}

test('Chinese and Japanese labels and the emoji icons have glyphs of their own', async () => {
  const { page } = await open({ languages: ['en-US'] });
  await page.locator('button[data-view="settings"]').click();
  const japanese = page.getByRole('button', { name: '日本語' });
  await japanese.waitFor();
  await japanese.evaluate((e) => e.setAttribute('data-glyph-probe', 'ja'));
  await page.getByRole('button', { name: '简体中文' }).evaluate((e) => e.setAttribute('data-glyph-probe', 'zh'));

  const cases = [
    ['[data-glyph-probe="ja"]', '日本語', false],
    ['[data-glyph-probe="zh"]', '简体中文', false],
    // The sidebar's view icons, and the symbols of the buttons in their font.
    ['button[data-view="settings"] .emoji', await page.locator('nav[data-testid="sidebar"] .emoji').allInnerTexts().then((t) => t.join('')), true],
    ['body', '＋⏵🗖🗗✕', false],
  ];
  for (const [selector, text, emoji] of cases) {
    const r = await drawn(page, selector, text);
    assert.ok(!r.error, r.error);
    assert.ok(r.out.length > 0, `${selector}: nothing to draw`);
    for (const one of r.out) {
      assert.ok(one.ink > 20, `${one.ch} (${selector}, ${r.font}) drew no ink`);
      assert.ok(one.differs, `${one.ch} (${selector}, ${r.font}) drew the missing-glyph box`);
      if (emoji) assert.ok(one.colour > 20, `${one.ch} (${selector}, ${r.font}) drew no colour`);
    }
  }
});
