// Every view, tab and reachable dialog in English, Japanese, German and French shows no
// translation key, and Japanese no English beyond what the Parts keep (languages_scan.mjs).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openSeeded, text, walk } from './languages_scan.mjs';

for (const language of ['en', 'ja', 'de', 'fr']) {
  test(`${language}: every view, tab and dialog in its own texts`, async () => {
    const session = await openSeeded();
    const { hits, reads, probes } = await walk(session, language);
    assert.ok(reads > 60, `only ${reads} readings`);
    assert.deepEqual(hits, []);
    assert.deepEqual(session.problems, []);
    // The keys kept absent show their call defaults; the folder tab has a text of its own.
    assert.deepEqual(probes, {
      tag: 'Tag',
      tagPlaceholder: 'optional',
      md5Title: 'Copy MD5',
      folderTab: text(language, 'encryptor.tabFolder'),
      batchHint: 'Each file is encrypted individually as a .enc file. 📁 expands a folder into its files.',
    });
    if (language === 'de') assert.equal(probes.folderTab, 'Ordner');
  });
}
