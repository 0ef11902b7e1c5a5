import { describe, expect, test } from 'vitest';
import { openPromptKind, parsePromptAnswer, pathsFromUriList, promptMessage } from './shell';

describe('loopback dialogs', () => {
  test.each([
    [{ directory: true }, 'Select a folder'],
    [{ directory: true, multiple: true }, 'Select folders'],
    [{}, 'Select a file'],
    [{ multiple: true }, 'Select files'],
  ])('%j asks "%s"', (options, kind) => {
    expect(openPromptKind(options)).toBe(kind);
  });

  test('filters follow the kind in parentheses', () => {
    expect(promptMessage('Save as', [{ name: 'JSON', extensions: ['json'] }])).toBe('Save as (JSON: *.json)');
    expect(
      promptMessage('Select a file', [
        { name: 'Images', extensions: ['png', 'jpg'] },
        { name: 'All', extensions: ['*'] },
      ]),
    ).toBe('Select a file (Images: *.png *.jpg; All: *.*)');
    expect(promptMessage('Select a folder', [])).toBe('Select a folder');
  });

  test.each([
    [null, []],
    ['', []],
    ['  ', []],
    ['/tmp/a b.txt', ['/tmp/a b.txt']],
    ['["/a", "/b"]', ['/a', '/b']],
    ['[not json', ['[not json']],
  ])('answer %j chooses %j', (answer, paths) => {
    expect(parsePromptAnswer(answer)).toEqual(paths);
  });
});

describe('dropped files', () => {
  test('file addresses become paths; comments and other schemes are skipped', () => {
    const list = '# comment\r\nfile:///tmp/drop%20me/%E6%96%87%E4%BB%B6.txt\r\nhttps://example.org/x\r\nfile://localhost/etc/hosts\nfile:///bad%zz\n';
    expect(pathsFromUriList(list)).toEqual(['/tmp/drop me/文件.txt', '/etc/hosts']);
  });
});
