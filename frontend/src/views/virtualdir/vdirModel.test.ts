import { describe, expect, test } from 'vitest';
import { fromLink, groupFiles, inLink, lastComponent, nameTaken, sortFiles, totalWord, type FileRef, type LinkedDir } from './vdirModel';

const link = (real_dir_path: string, recursive = false, id = real_dir_path): LinkedDir => ({
  id, vdir_id: 'v', real_dir_path, recursive, filter_glob: '', preserve_structure: false, added_at: 0,
});
const file = (id: string, real_path: string, over: Partial<FileRef> = {}): FileRef => ({
  id, vdir_id: 'v', real_path, name: lastComponent(real_path), added_at: 0, is_valid: true, ...over,
});

describe('linked folders', () => {
  test.each([
    ['/f/data/a.txt', '/f/data', false, true],
    ['/f/data/a.txt', '/f/data/', false, true],
    ['/f/data/sub/b.txt', '/f/data', false, false],
    ['/f/data/sub/b.txt', '/f/data', true, true],
    ['/f/data\\x.txt', '/f/data', false, false],
    ['/f/database/a.txt', '/f/data', true, false],
    ['/f/data', '/f/data', true, false],
  ])('%s in %s (recursive %s): %s', (path, dir, recursive, inside) => {
    expect(inLink(path, link(dir, recursive))).toBe(inside);
  });

  test('a page groups under its links in listing order; the rest is added by hand', () => {
    const files = [file('1', '/f/data/a.txt'), file('2', '/f/data/sub/b.txt'), file('3', '/f/data\\x.txt'), file('4', '/g/c.pdf')];
    const links = [link('/g'), link('/f/data'), link('/empty')];
    const { groups, manual } = groupFiles(files, links);
    expect(groups.map((g) => [g.link.real_dir_path, g.files.map((f) => f.id)])).toEqual([['/g', ['4']], ['/f/data', ['1']]]);
    expect(manual.map((f) => f.id)).toEqual(['2', '3']);
    expect(fromLink(files[0], links)).toBe(true);
    expect(fromLink(files[1], links)).toBe(false);
  });

  test('last components split on "/" only', () => {
    expect(lastComponent('/f/data')).toBe('data');
    expect(lastComponent('/f/data/')).toBe('data');
    expect(lastComponent('/f/a\\b')).toBe('a\\b');
  });
});

describe('sorting and names', () => {
  const files = [
    file('b', '/x/beta.txt', { modified: 300 }),
    file('a', '/x/Alpha.txt', { modified: 0, added_at: 500 }),
    file('c', '/x/file10.txt', { modified: 100 }),
    file('d', '/x/file9.txt', { modified: null, added_at: 0 }),
  ];
  test('by name in locale order, either way', () => {
    expect(sortFiles(files, 'name', 'asc').map((f) => f.id)).toEqual(['a', 'b', 'd', 'c']);
    expect(sortFiles(files, 'name', 'desc').map((f) => f.id)).toEqual(['c', 'd', 'b', 'a']);
  });
  test('by modified, falling back to added_at, then 0', () => {
    expect(sortFiles(files, 'modified', 'asc').map((f) => f.id)).toEqual(['d', 'c', 'b', 'a']);
  });
  test('a folder name taken ignores case and blanks', () => {
    const dirs = [{ id: '1', name: 'photos', parent_id: null, depth: 0, created_at: 0 }];
    expect(nameTaken('Photos ', dirs)).toBe(true);
    expect(nameTaken('Trips', dirs)).toBe(false);
  });
  test('the total word without its number', () => {
    expect(totalWord(' total')).toBe('total');
    expect(totalWord(' ')).toBe('files');
  });
});
