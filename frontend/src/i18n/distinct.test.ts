// Two controls of one view that do different things must not read alike in any language: a
// user could not tell them apart (German once named both the Cleaner's Browse and its Scan
// "Durchsuchen").

import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES } from './languages';
import { buildResources, type Tree } from './resources';

// Pairs of keys shown as controls side by side in one view, and where.
const PAIRS: [string, string, string][] = [
  ['cleanEngine.scan', 'pathInput.browse', 'the Cleaner: Scan beside the folder field with its Browse'],
  ['common.delete', 'common.remove', 'virtual folders: Delete a folder, Remove a reference or a link'],
  ['quickLauncher.batchStart', 'quickLauncher.startSchedule', 'the launcher: the selection toolbar and an entry row'],
  ['quickLauncher.batchStop', 'quickLauncher.stopSchedule', 'the launcher: the selection toolbar and an entry row'],
  ['activityLog.settings', 'activityLog.modConfig', 'the activity log: its Settings button and the Config module filter'],
  ['common.run', 'ruleEngine.batchRunNow', 'rules: a row\'s Run and the selection\'s Run now'],
];

function lookup(tree: Tree, key: string): string {
  let node: string | Tree | undefined = tree;
  for (const part of key.split('.')) node = typeof node === 'object' ? node[part] : undefined;
  if (typeof node !== 'string') throw new Error(`no text for ${key}`);
  return node;
}

const plain = (text: string) => text.replace(/^[^\p{L}\p{N}]+/u, '').trim().toLowerCase();

describe('controls of one view read differently', () => {
  const tables = buildResources();
  it.each(PAIRS)('%s and %s (%s)', (a, b) => {
    for (const code of LANGUAGE_CODES) {
      expect(plain(lookup(tables[code], a)), `${code}: ${a} and ${b}`).not.toBe(plain(lookup(tables[code], b)));
    }
  });
});
