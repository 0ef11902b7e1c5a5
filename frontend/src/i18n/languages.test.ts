import { describe, expect, test } from 'vitest';
import { detectLanguage, isLanguage } from './languages';

describe('language detection', () => {
  test.each([
    [['zh-TW', 'en-US'], 'zh-CN'],
    [['ko', 'ru'], 'en'],
    [['ko', 'pt-BR'], 'pt'],
    [['JA-jp'], 'ja'],
    [['en-GB', 'de'], 'en'],
    [['es-419'], 'es'],
    [[], 'en'],
  ])('%j gives %s', (preferred, expected) => {
    expect(detectLanguage(preferred)).toBe(expected);
  });

  test('only the seven codes are languages', () => {
    expect(['en', 'ja', 'de', 'fr', 'pt', 'es', 'zh-CN'].every(isLanguage)).toBe(true);
    expect(['zh', 'zh-TW', 'EN', '', null, 3].some(isLanguage)).toBe(false);
  });
});
