import { describe, expect, test } from 'vitest';
import {
  decryptedName,
  encryptorReducer,
  foldPath,
  INITIAL_ENCRYPTOR,
  leftReasonKey,
  listPaths,
  outputFor,
  outputIn,
  outputInFolder,
  parseNotErased,
  RECOVERY_SCRIPT,
  RECOVERY_SCRIPT_COPY,
  renamedOutput,
  samePathText,
  splitPath,
  stageText,
  type EncryptorAction,
} from './encryptorModel';

describe('decrypt output', () => {
  test.each([
    ['/f/report.pdf.enc', '/f/report.pdf'],
    ['/f/a\\b.txt.enc', '/f/a\\b.txt'],
    ['/f/plain.txt', '/f/plain.txt'],
    ['/f/x.enc.enc', '/f/x.enc'],
    ['name.enc', '/name'],
  ])('%s → %s', (encrypted, output) => expect(outputFor(encrypted)).toBe(output));

  test('a chosen output folder joins with "/" and the name of the current file', () => {
    expect(outputIn('/t', '/f/a.txt.enc')).toBe('/t/a.txt');
    expect(outputIn('/t', '')).toBe('/t/');
    expect(decryptedName('C:\\data\\r.pdf.enc')).toBe('C:\\data\\r.pdf');
    expect(splitPath('/a/b/c')).toEqual({ parent: '/a/b', name: 'c' });
  });

  test.each([
    ['/home/u/Documents', '/f/r.pdf.enc', '/home/u/Documents/r.pdf'],
    ['/home/u/Documents/', '/f/r.pdf.enc', '/home/u/Documents/r.pdf'],
    ['/home/u/Documents//', 'r.pdf.enc', '/home/u/Documents/r.pdf'],
    ['/', '/f/a\\b.txt.enc', '/a\\b.txt'],
  ])('an existing folder %s with %s means %s', (folder, encrypted, output) => expect(outputInFolder(folder, encrypted)).toBe(output));
});

describe('view state', () => {
  const run = (...actions: EncryptorAction[]) => actions.reduce(encryptorReducer, INITIAL_ENCRYPTOR);
  const progress = { task_id: 'enc-1', processed_bytes: 0, total_bytes: 0, processed_files: 1, total_files: 2, stage: 'encrypting' };

  test('a tab keeps its inputs and results while another is shown', () => {
    const s = run({ type: 'input', which: 'decrypt', change: { path: '/f/a.enc', password: 'pw' } }, { type: 'tab', tab: 'batch' }, { type: 'error', which: 'batch', text: 'x' });
    expect(s.tab).toBe('batch');
    expect(s.tabs.decrypt).toMatchObject({ path: '/f/a.enc', password: 'pw', error: '' });
    expect(s.tabs.encrypt).toBe(INITIAL_ENCRYPTOR.tabs.encrypt);
  });

  test('a run clears what the last one left and ends with no progress, keeping its result', () => {
    let s = run({ type: 'error', which: 'batch', text: 'old' }, { type: 'note', which: 'batch', text: 'n' }, { type: 'batch', which: 'batch', batch: { count: 1, errors: [] } });
    s = encryptorReducer(s, { type: 'start', which: 'batch' });
    expect(s.tabs.batch).toMatchObject({ busy: true, error: '', note: '', batch: null, progress: null });
    s = [
      { type: 'progress', which: 'batch', event: progress },
      { type: 'batch', which: 'batch', batch: { count: 2, errors: ['e'] } },
    ].reduce((x, a) => encryptorReducer(x, a as EncryptorAction), s);
    expect(s.tabs.batch.progress).toEqual(progress);
    s = encryptorReducer(s, { type: 'end', which: 'batch' });
    expect(s.tabs.batch).toMatchObject({ busy: false, progress: null, batch: { count: 2, errors: ['e'] } });
  });

  test('a stop taken by the back end holds only while its run is busy', () => {
    expect(run({ type: 'stopping', which: 'folder' }).tabs.folder.stopping).toBe(false);
    let s = run({ type: 'start', which: 'folder' }, { type: 'stopping', which: 'folder' });
    expect(s.tabs.folder).toMatchObject({ busy: true, stopping: true });
    s = encryptorReducer(s, { type: 'end', which: 'folder' });
    expect(s.tabs.folder).toMatchObject({ busy: false, stopping: false });
  });

  test('the erase of the originals carries its count in its text', () => {
    expect(stageText({ ...progress, stage: 'erasing', processed_files: 3, total_files: 10 })).toEqual({
      key: 'encryptor.stage_erasing',
      params: { processed: '3', total: '10' },
      counted: true,
    });
    expect(stageText(progress).counted).toBe(false);
  });

  test('a chosen folder clears the folder tab’s result and error line', () => {
    const s = run(
      { type: 'result', which: 'folder', result: { output_path: '/d.zip.enc', original_size: 1, file_count: 1 } },
      { type: 'error', which: 'folder', text: 'x' },
      { type: 'folderChosen', path: '/e' },
    );
    expect(s.tabs.folder).toMatchObject({ path: '/e', result: null, error: '' });
  });
});

describe('list text and the same file', () => {
  test('lines trimmed, empty ones dropped, order and repeats kept', () => {
    expect(listPaths('/f/a\n\n /f/b \n/f/none\n/f/a')).toEqual(['/f/a', '/f/b', '/f/none', '/f/a']);
  });
  test.each([
    ['/f/r.pdf.enc', '/f/./r.pdf.enc', true],
    ['/f//r.pdf', '/f/r.pdf', true],
    ['/f/x/../r.pdf', '/f/r.pdf', true],
    ['/f/r.pdf.enc', '/f/r.pdf', false],
    ['/f/../../r', '/r', true],
    ['a/../../b', '../b', true],
  ])('%s and %s: %s', (a, b, same) => {
    expect(samePathText(a, b)).toBe(same);
    expect(foldPath(a) === foldPath(b)).toBe(same);
  });
});

describe('recovery scripts', () => {
  test('the password is asked for and never read from the command line', () => {
    for (const script of [RECOVERY_SCRIPT, RECOVERY_SCRIPT_COPY]) {
      expect(script.split('\n')[0]).toBe('# Emergency decrypt — requires: pip install cryptography argon2-cffi');
      expect(script).toContain('decrypt_file(sys.argv[1], getpass.getpass(), sys.argv[2])');
      expect(script).not.toMatch(/sys\.argv\[3\]/);
    }
  });
  test('the copied variant has no comments inside the function and no usage line', () => {
    const body = RECOVERY_SCRIPT_COPY.split('\n').slice(1);
    expect(body.filter((line) => line.trim().startsWith('#'))).toEqual([]);
    expect(RECOVERY_SCRIPT).toMatch(/# usage: .*rescue\.py file\.enc output_file/);
  });
});

describe('parseNotErased', () => {
  test('reads what was made and what was not from the three forms', () => {
    expect(parseNotErased('NOT_ERASED: encrypted to /d/report.pdf.enc; the original was not erased: it has other names (2 names)')).toEqual({
      kind: 'file',
      output: '/d/report.pdf.enc',
      reason: 'it has other names (2 names)',
    });
    expect(parseNotErased('NOT_ERASED: encrypted to /d/p.zip_1.enc; the folder was not erased: PROTECTED_FILE: /d/p/x')).toEqual({
      kind: 'folder',
      output: '/d/p.zip_1.enc',
      reason: 'PROTECTED_FILE: /d/p/x',
    });
    expect(parseNotErased('NOT_ERASED: encrypted to /d/p.zip.enc; the erase stopped: overwrite pass 1: EIO; 3 files stay')?.kind).toBe('stopped');
    expect(parseNotErased('PATH_NOT_FOUND: /d/x')).toBeNull();
  });
  test('knows the reasons an entry stayed and which outputs took another name', () => {
    expect(leftReasonKey('arrived after packing')).toEqual({ key: 'encryptor.leftArrived' });
    expect(leftReasonKey('changed after packing')).toEqual({ key: 'encryptor.leftChanged' });
    expect(leftReasonKey('protected')).toEqual({ key: 'encryptor.leftProtected' });
    expect(leftReasonKey('it has other names (3 names)')).toEqual({ key: 'encryptor.leftOtherNames', params: { count: '3' } });
    expect(leftReasonKey('something else')).toBeNull();
    expect(renamedOutput('/d/report.pdf', '/d/report.pdf.enc')).toBe(false);
    expect(renamedOutput('/d/report.pdf', '/d/report.pdf_1.enc')).toBe(true);
  });
});
