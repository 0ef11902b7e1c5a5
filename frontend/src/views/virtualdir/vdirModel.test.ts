import { describe, expect, test } from 'vitest';
import {
  failureText,
  fromLink,
  groupFiles,
  inLink,
  INITIAL_STATE,
  lastComponent,
  nameTaken,
  pageInRange,
  refreshAllowed,
  shownSelection,
  sortFiles,
  totalWord,
  vdirReducer,
  type FileRef,
  type LinkedDir,
  type VdirAction,
  type VdirState,
} from './vdirModel';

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

describe('the view state', () => {
  const run = (actions: VdirAction[], from: VdirState = INITIAL_STATE) => actions.reduce(vdirReducer, from);
  const listed = run([{ type: 'listed', listing: { dirs: [], files: [file('1', '/f/a.txt'), file('2', '/f/b.txt')], linked_dirs: [link('/f')] } }]);

  test('entering a folder starts at page 1 with nothing ticked; a crumb keeps the search and broken list', () => {
    const busy = run([{ type: 'toggleSelect', id: '1' }, { type: 'page', page: 3 }, { type: 'highlight', id: '1' }, { type: 'search', text: 'x' }, { type: 'broken', list: [] }], listed);
    const entered = run([{ type: 'go', crumbs: [{ id: 'v', name: 'V' }], clear: true }], busy);
    expect(entered).toMatchObject({ page: 1, highlight: null, search: '', broken: null });
    expect(entered.selected.size).toBe(0);
    const crumb = run([{ type: 'go', crumbs: [], clear: false }], busy);
    expect(crumb).toMatchObject({ search: 'x', broken: [] });
  });

  test('a listing answer fills what it lacks; the sort flips or starts ascending, back at page 1', () => {
    expect(run([{ type: 'listed', listing: null }]).listing).toEqual({ dirs: [], files: [], linked_dirs: [] });
    const desc = run([{ type: 'page', page: 2 }, { type: 'sort', key: 'name' }]);
    expect(desc).toMatchObject({ sortKey: 'name', sortDir: 'desc', page: 1 });
    expect(run([{ type: 'sort', key: 'modified' }], desc)).toMatchObject({ sortKey: 'modified', sortDir: 'asc' });
    expect(run([{ type: 'page', page: 4 }, { type: 'pageSize', size: 50 }])).toMatchObject({ page: 1, pageSize: 50 });
  });

  test('a renamed file changes in the listing and in the search results', () => {
    const found = run([{ type: 'results', list: [file('2', '/f/b.txt')] }], listed);
    const renamed = run([{ type: 'fileRenamed', id: '2', path: '/f/c.txt' }], found);
    expect(renamed.listing.files.map((f) => f.name)).toEqual(['a.txt', 'c.txt']);
    expect(renamed.results[0]).toMatchObject({ name: 'c.txt', real_path: '/f/c.txt' });
  });

  test('a search narrows the selection to its hits; Select all and the ticked files mean the rows shown', () => {
    const three = run([{ type: 'listed', listing: { files: [file('1', '/f/a.txt'), file('2', '/f/b.txt'), file('3', '/f/c.txt')] } }]);
    const ticked = run([{ type: 'selectAll', ids: ['1', '2', '3'] }], three);
    // Typed but not answered yet: the old (empty) hits are shown, so nothing ticked counts.
    const typing = run([{ type: 'search', text: 'b' }], ticked);
    expect(shownSelection(typing)).toEqual({ shown: [], selected: [] });
    const found = run([{ type: 'results', list: [file('2', '/f/b.txt'), file('9', '/f/sub/b2.txt')] }], typing);
    expect([...found.selected]).toEqual(['2']);
    expect(shownSelection(found).shown.map((f) => f.id)).toEqual(['2', '9']);
    expect(shownSelection(found).selected.map((f) => f.id)).toEqual(['2']);
    // Cleared again: the narrowed selection stays; the empty hits of a cleared search narrow nothing.
    const cleared = run([{ type: 'search', text: '' }, { type: 'results', list: [] }], found);
    expect([...cleared.selected]).toEqual(['2']);
    expect(shownSelection(cleared).shown.map((f) => f.id)).toEqual(['1', '2', '3']);
    // A file ticked among the hits that is not in the folder itself counts only while shown.
    const sub = run([{ type: 'toggleSelect', id: '9' }], found);
    expect(shownSelection(sub).selected.map((f) => f.id)).toEqual(['2', '9']);
    expect(shownSelection(run([{ type: 'search', text: '' }], sub)).selected.map((f) => f.id)).toEqual(['2']);
  });

  test('MD5 keeps the last value while it computes again; patches of closed forms change nothing', () => {
    const done = run([{ type: 'md5Start', id: '1' }, { type: 'md5Done', id: '1', value: 'abc' }, { type: 'md5Start', id: '1' }]);
    expect(done.md5['1']).toEqual({ loading: true, value: 'abc' });
    expect(run([{ type: 'newFolderPatch', patch: { error: 'x' } }, { type: 'linkPatch', patch: { saving: true } }, { type: 'printOpening', opening: true }])).toBe(INITIAL_STATE);
  });

  test('the timer refreshes only a folder with links while nothing is edited or searched', () => {
    expect(refreshAllowed(INITIAL_STATE, false)).toBe(false);
    expect(refreshAllowed(listed, false)).toBe(true);
    expect(refreshAllowed(listed, true)).toBe(false);
    expect(refreshAllowed(run([{ type: 'search', text: 'a' }], listed), false)).toBe(false);
    expect(refreshAllowed(run([{ type: 'fileRename', edit: { id: '1', text: 'a' } }], listed), false)).toBe(false);
  });

  test('a removal takes its references off every list shown at once and runs the search again', () => {
    const three = run([{ type: 'listed', listing: { files: [file('1', '/f/plan1'), file('2', '/f/plan2'), file('3', '/f/other')] } }]);
    const found = run(
      [
        { type: 'search', text: 'plan' },
        { type: 'results', list: [file('1', '/f/plan1'), file('2', '/f/plan2'), file('9', '/f/sub/plan9')] },
        { type: 'selectAll', ids: ['1', '2', '9'] },
        { type: 'broken', list: [{ id: '9', vdir_id: 'v', real_path: '/f/sub/plan9', name: 'plan9' }] },
      ],
      three,
    );
    const removed = run([{ type: 'removed', ids: ['1', '9'] }], found);
    expect(shownSelection(removed).shown.map((f) => f.id)).toEqual(['2']);
    expect(shownSelection(removed).selected.map((f) => f.id)).toEqual(['2']);
    expect(removed.listing.files.map((f) => f.id)).toEqual(['2', '3']);
    expect(removed.broken).toEqual([]);
    expect(removed.searchRound).toBe(found.searchRound + 1);
    expect(run([{ type: 'changed' }], removed).searchRound).toBe(found.searchRound + 2);
  });

  test('a load keeps the failure of an action shown; only the user or the next action clears it', () => {
    const failed = run([{ type: 'alert', text: ': database is locked' }, { type: 'loadStart' }, { type: 'listed', listing: {} }, { type: 'loadEnd' }]);
    expect(failed.alert).toBe(': database is locked');
    expect(run([{ type: 'alert', text: '' }], failed).alert).toBe('');
  });

  test.each([
    [3, 10, 25, 3],
    [3, 10, 20, 2],
    [3, 10, 0, 1],
    [0, 10, 5, 1],
  ])('page %i of %i a page with %i rows shows page %i', (page, size, total, shown) => {
    expect(pageInRange(page, size, total)).toBe(shown);
  });

  test('the texts of failed removals, once each', () => {
    expect(failureText([': database is locked', ': database is locked', '', 'gone'])).toBe(': database is locked; gone');
    expect(failureText([])).toBe('');
  });
});
