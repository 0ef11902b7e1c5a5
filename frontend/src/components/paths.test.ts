import { beforeEach, describe, expect, test, vi } from 'vitest';

const answers = new Map<string, boolean | Error>();
const calls: unknown[] = [];
vi.mock('../shell', () => ({
  invoke: vi.fn(async (name: string, args: { path: string }) => {
    calls.push([name, args]);
    const answer = answers.get(args.path);
    if (answer instanceof Error) throw answer.message;
    return answer ?? false;
  }),
  openDialog: vi.fn(),
}));

const { splitLines, checkPathExists, checkPathIsDirectory, checkPathsAreDirectories, parsePathError } = await import(
  './paths'
);
const { appendPicked } = await import('./PathInput');

beforeEach(() => {
  answers.clear();
  calls.length = 0;
});

describe('line splitter', () => {
  test.each([
    ['  C:\\a  \n\n  C:\\b ', ['C:\\a', 'C:\\b']],
    ['', []],
    ['\n \n', []],
    ['/x\\y\n/z', ['/x\\y', '/z']],
  ])('%j', (text, lines) => expect(splitLines(text)).toEqual(lines));
});

describe('browse appends only new paths', () => {
  test.each([
    ['C:\\a\nC:\\b', ['C:\\b', 'C:\\c'], 'C:\\a\nC:\\b\nC:\\c'],
    ['F/a', ['F/a', 'F/b'], 'F/a\nF/b'],
    [' F/a \n\n', ['F/b', 'F/b'], 'F/a\nF/b'],
    ['F/a', ['F/a'], null],
    ['', [], null],
  ])('%j + %j', (current, picked, result) => expect(appendPicked(current, picked)).toBe(result));
});

describe('path checks (existence only)', () => {
  test('blank, missing, failing and existing paths', async () => {
    answers.set('/file.txt', true);
    answers.set('/broken', new Error('boom'));
    expect(await checkPathExists('   ')).toEqual({ valid: false, key: 'common.pathEmpty', params: {} });
    expect(calls).toEqual([]);
    expect(await checkPathExists(' F/nope ')).toEqual({ valid: false, key: 'common.pathNotFound', params: { path: 'F/nope' } });
    expect(calls).toEqual([['check_path_exists', { path: 'F/nope' }]]);
    expect((await checkPathExists('/broken')).key).toBe('common.pathNotFound');
    expect((await checkPathIsDirectory('/file.txt')).valid).toBe(true);
  });

  test('a list reports its first failure, in order', async () => {
    answers.set('/a', true);
    answers.set('/c', true);
    expect(await checkPathsAreDirectories(['/a', '/b', '/d'])).toMatchObject({ params: { path: '/b' } });
    expect(calls.length).toBe(2);
    expect((await checkPathsAreDirectories(['/a', '/c'])).valid).toBe(true);
  });
});

describe('path-error decoder', () => {
  test.each([
    ['PATH_NOT_FOUND: C:\\x', undefined, 'common.pathNotFound', { path: 'C:\\x' }],
    ['PATH_NOT_FOUND:', '/fallback', 'common.pathNotFound', { path: '/fallback' }],
    ['scan: PATH_NOT_FOUND', undefined, 'common.pathNotFound', { path: '' }],
    ['  PATH_NOT_DIRECTORY: C:\\f.txt  ', undefined, 'common.pathNotDirectory', { path: 'C:\\f.txt' }],
    ['PERMISSION_DENIED: /root/x', undefined, 'common.permissionDenied', { path: '/root/x' }],
    ['Access is denied. (os error 5)', '/p', 'common.permissionDenied', { path: '/p' }],
    ['No such file or directory (os error 2)', '/p', 'common.pathNotFound', { path: 'No such file or directory (os error 2)' }],
    ['The system cannot find the path specified.', undefined, 'common.pathNotFound', { path: 'The system cannot find the path specified.' }],
    ['disk full', '/p', 'common.unknownError', { message: 'disk full' }],
  ])('%j', (text, fallback, key, params) => expect(parsePathError(text, fallback)).toEqual({ key, params }));
});
