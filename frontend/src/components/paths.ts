// Paths typed by the user, one a line, their existence checks, and the translation of the
// back-end's path errors.

import { invoke } from '../shell';
import { k } from '../i18n/keys';

// The lines of a text, each trimmed, empty ones dropped.
export function splitLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export interface PathCheck {
  valid: boolean;
  key: string;
  params: Record<string, string>;
}

const VALID: PathCheck = { valid: true, key: '', params: {} };

// Existence only: a file passes as well as a folder.
export async function checkPathExists(path: string): Promise<PathCheck> {
  const trimmed = path.trim();
  if (trimmed === '') return { valid: false, key: k('common.pathEmpty'), params: {} };
  let exists = false;
  try {
    exists = (await invoke<boolean>('check_path_exists', { path: trimmed })) === true;
  } catch {
    exists = false;
  }
  return exists ? VALID : { valid: false, key: k('common.pathNotFound'), params: { path: trimmed } };
}

export const checkPathIsDirectory = checkPathExists;

// The first failing path of the list, in order, else valid.
export async function checkPathsAreDirectories(paths: string[]): Promise<PathCheck> {
  for (const path of paths) {
    const result = await checkPathIsDirectory(path);
    if (!result.valid) return result;
  }
  return VALID;
}

export interface DecodedError {
  key: string;
  params: Record<string, string>;
}

function pathParam(text: string, code: string, fallback: string | undefined): string {
  if (!text.startsWith(code + ':')) return fallback ?? '';
  const rest = text.slice(code.length + 1).trim();
  return rest !== '' ? rest : (fallback ?? '');
}

// The back-end's path errors as a translation key and its parameters.
export function parsePathError(error: unknown, fallbackPath?: string): DecodedError {
  const text = String(error ?? '').trim();
  if (text.includes('PATH_NOT_FOUND')) {
    return { key: k('common.pathNotFound'), params: { path: pathParam(text, 'PATH_NOT_FOUND', fallbackPath) } };
  }
  if (text.includes('PATH_NOT_DIRECTORY')) {
    return { key: k('common.pathNotDirectory'), params: { path: pathParam(text, 'PATH_NOT_DIRECTORY', fallbackPath) } };
  }
  if (text.includes('PERMISSION_DENIED') || text.includes('Access is denied')) {
    return { key: k('common.permissionDenied'), params: { path: pathParam(text, 'PERMISSION_DENIED', fallbackPath) } };
  }
  if (text.includes('No such file') || text.includes('cannot find the path')) {
    return { key: k('common.pathNotFound'), params: { path: text } };
  }
  return { key: k('common.unknownError'), params: { message: text } };
}
