// The lookup chain on stub tables, with the options the page uses.

import i18next from 'i18next';
import { describe, expect, test } from 'vitest';
import { LOOKUP_OPTIONS } from '.';

async function lookup(language: string) {
  const instance = i18next.createInstance();
  await instance.init({
    ...LOOKUP_OPTIONS,
    lng: language,
    resources: {
      en: { translation: { demo: { onlyEnglish: 'Only in English', files: '{{count}} files', both: 'Both' } } },
      ja: { translation: { demo: { files: '{{count}} 件のファイル', both: '両方'} } },
    },
  });
  return instance.t.bind(instance);
}

describe('lookup', () => {
  test('a key missing in Japanese shows its English text', async () => {
    const t = await lookup('ja');
    expect(t('demo.both')).toBe('両方');
    expect(t('demo.onlyEnglish')).toBe('Only in English');
  });

  test('a key missing everywhere shows the call default, else the key itself', async () => {
    const t = await lookup('ja');
    expect(t('ruleEngine.tag', { defaultValue: 'Tag' })).toBe('Tag');
    expect(t('ruleEngine.tag')).toBe('ruleEngine.tag');
    // The rule view asks with an empty default to tell a missing action label.
    expect(t('ruleEngine.actionArchive', { defaultValue: '' })).toBe('');
  });

  test.each(['en', 'ja'])('{{count}} reads the same for 1 and 5 (%s)', async (language) => {
    const t = await lookup(language);
    const one = t('demo.files', { count: 1 });
    const five = t('demo.files', { count: 5 });
    expect(five).toBe(one.replace('1', '5'));
    expect(one).toMatch(/^1 /);
  });

  test('values go in as they are', async () => {
    const t = await lookup('en');
    expect(t('demo.files', { count: '<b>&' })).toBe('<b>& files');
  });
});
