import { describe, expect, test } from 'vitest';
import { decryptedName, foldPath, listPaths, outputFor, outputIn, RECOVERY_SCRIPT, RECOVERY_SCRIPT_COPY, samePathText, splitPath } from './encryptorModel';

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
