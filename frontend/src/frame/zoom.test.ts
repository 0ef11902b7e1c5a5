import { describe, expect, test } from 'vitest';
import { normalizeZoom, parseStoredZoom, zoomForKey } from './zoom';

describe('zoom', () => {
  test.each([
    ['abc', null],
    ['0', null],
    ['-1', null],
    ['', null],
    ['5', 2],
    ['0.333', 0.5],
    ['1.456', 1.46],
    ['1.1', 1.1],
  ])('stored %j gives %s', (text, factor) => {
    expect(parseStoredZoom(text)).toBe(factor);
  });

  test('steps add up without drift and stop at the ends', () => {
    let z = 1.2;
    for (let i = 0; i < 5; i++) z = normalizeZoom(zoomForKey({ key: '=', ctrlKey: true, metaKey: false }, z) as number);
    expect(z).toBe(1.7);
    expect(normalizeZoom(2 + 0.1)).toBe(2);
    expect(normalizeZoom(0.5 - 0.1)).toBe(0.5);
  });

  test.each([
    [{ key: '+', ctrlKey: true, metaKey: false }, 1.3],
    [{ key: '_', ctrlKey: false, metaKey: true }, 1.1],
    [{ key: 'x', code: 'NumpadSubtract', ctrlKey: true, metaKey: false }, 1.1],
    [{ key: '0', ctrlKey: true, metaKey: false }, 1.2],
    [{ key: '=', ctrlKey: false, metaKey: false }, null],
    [{ key: 'a', ctrlKey: true, metaKey: false }, null],
  ])('key %j from 1.2 asks for %s', (key, expected) => {
    const next = zoomForKey(key, 1.2);
    expect(next === null ? null : normalizeZoom(next)).toBe(expected);
  });
});
