// The encryptor view's pure pieces: its state with the reducer, the decrypt tab's output name,
// the list text, whether two paths name one file, and the recovery scripts.

import { k } from '../../i18n/keys';
import type { ProgressEvent } from '../../store/tasks';

// "/" is the only separator here; a "\" is a name character. Kept in one place for the
// Windows build.
export const PATH_SEPARATORS = ['/'];

// The last component of a path and the folder before it ("" when there is none).
export function splitPath(path: string): { parent: string; name: string } {
  let cut = -1;
  for (const sep of PATH_SEPARATORS) cut = Math.max(cut, path.lastIndexOf(sep));
  return cut < 0 ? { parent: '', name: path } : { parent: path.slice(0, cut), name: path.slice(cut + 1) };
}

export function decryptedName(encrypted: string): string {
  const { name } = splitPath(encrypted);
  return name.endsWith('.enc') ? name.slice(0, -'.enc'.length) : name;
}

// The output beside the encrypted file: its folder, "/", and its name without ".enc".
export function outputFor(encrypted: string): string {
  const { parent } = splitPath(encrypted);
  return `${parent}/${decryptedName(encrypted)}`;
}

export function outputIn(folder: string, encrypted: string): string {
  return `${folder}/${encrypted === '' ? '' : decryptedName(encrypted)}`;
}

// An output that names an existing folder means the file of the derived name inside it.
export function outputInFolder(folder: string, encrypted: string): string {
  let end = folder.length;
  while (end > 1 && PATH_SEPARATORS.includes(folder[end - 1])) end--;
  const base = folder.slice(0, end);
  return PATH_SEPARATORS.includes(base) ? `${base}${decryptedName(encrypted)}` : outputIn(base, encrypted);
}

// One path a line, trimmed, empty lines dropped; order and repeats stay.
export function listPaths(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

// A path with repeated "/" folded and "." and "name/.." taken out.
export function foldPath(path: string): string {
  const absolute = path.startsWith('/');
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..' && out.length > 0 && out[out.length - 1] !== '..') out.pop();
    else if (part === '..' && absolute) continue;
    else out.push(part);
  }
  return (absolute ? '/' : '') + out.join('/');
}

export function samePathText(a: string, b: string): boolean {
  return foldPath(a) === foldPath(b);
}

export const FORMAT_ROWS: [string, string][] = [
  ['1 byte', 'version = 0x01'],
  ['12 bytes', 'AES-GCM nonce (random)'],
  ['32 bytes', 'Argon2id salt (random)'],
  ['4 bytes', 'original filename length (LE uint32)'],
  ['N bytes', 'original filename (UTF-8)'],
  ['8 bytes', 'original file size (LE uint64)'],
  ['rest', 'AES-256-GCM ciphertext (includes 16-byte auth tag)'],
];

// The password is asked for, never taken from the command line: argv shows in process lists
// and in the shell's history.
export const RECOVERY_SCRIPT = `# Emergency decrypt — requires: pip install cryptography argon2-cffi
import getpass
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def decrypt_file(enc_path, password, out_path):
    with open(enc_path, "rb") as f:
        # version byte (0x01)
        f.read(1)
        # AES-GCM nonce and Argon2id salt
        nonce = f.read(12)
        salt = f.read(32)
        # original file name and size
        name_len = struct.unpack("<I", f.read(4))[0]
        orig_name = f.read(name_len).decode("utf-8")
        orig_size = struct.unpack("<Q", f.read(8))[0]
        # the rest: ciphertext with its 16-byte tag
        ciphertext = f.read()
    # Argon2id: time cost 3, 64 MiB, one lane, 32-byte key
    key = hash_secret_raw(password.encode("utf-8"), salt, time_cost=3, memory_cost=65536, parallelism=1, hash_len=32, type=Type.ID)
    plaintext = AESGCM(key).decrypt(nonce, ciphertext, None)
    with open(out_path, "wb") as f:
        f.write(plaintext)
    print(f"Restored: {orig_name} ({orig_size} bytes)")


if __name__ == "__main__":
    # usage: python3 rescue.py file.enc output_file   (the password is asked for)
    decrypt_file(sys.argv[1], getpass.getpass(), sys.argv[2])
`;

export const RECOVERY_SCRIPT_COPY = `# Emergency decrypt — requires: pip install cryptography argon2-cffi
import getpass
import struct
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def decrypt_file(enc_path, password, out_path):
    with open(enc_path, "rb") as f:
        f.read(1)
        nonce = f.read(12)
        salt = f.read(32)
        name_len = struct.unpack("<I", f.read(4))[0]
        orig_name = f.read(name_len).decode("utf-8")
        orig_size = struct.unpack("<Q", f.read(8))[0]
        ciphertext = f.read()
    key = hash_secret_raw(
        password.encode("utf-8"), salt, time_cost=3, memory_cost=65536, parallelism=1, hash_len=32, type=Type.ID
    )
    plaintext = AESGCM(key).decrypt(nonce, ciphertext, None)
    with open(out_path, "wb") as f:
        f.write(plaintext)
    print(f"Restored: {orig_name} ({orig_size} bytes)")


if __name__ == "__main__":
    decrypt_file(sys.argv[1], getpass.getpass(), sys.argv[2])
`;

// ---- the view's state ----

export type Tab = 'encrypt' | 'decrypt' | 'batch' | 'batchDecrypt' | 'folder';

// What a folder erase did: the entries that stayed in the folder, and why.
export interface LeftEntry {
  path: string;
  reason: string;
}
export interface EraseOutcome {
  complete: boolean;
  erased: number;
  stopped: boolean;
  // Refused before anything was touched: `left` names the files that may not be erased.
  refused?: boolean;
  staying: number;
  left: LeftEntry[];
  left_unnamed: number;
}
export interface FileResult {
  output_path: string;
  original_size: number;
  file_count?: number;
  erase?: EraseOutcome;
}
export interface BatchResult {
  count: number;
  errors: string[];
  outputs?: string[];
}

// An encryption whose output is complete while the erase asked for did not happen (wholly):
// "NOT_ERASED: encrypted to <output>; <what was not done>: <reason>".
export type NotErasedKind = 'file' | 'folder' | 'stopped';
export interface NotErased {
  kind: NotErasedKind;
  output: string;
  reason: string;
}
const NOT_ERASED_FORMS: [string, NotErasedKind][] = [
  ['; the original was not erased: ', 'file'],
  ['; the folder was not erased: ', 'folder'],
  ['; the erase stopped: ', 'stopped'],
];
export function parseNotErased(error: unknown): NotErased | null {
  const text = String(error ?? '');
  const head = 'NOT_ERASED: encrypted to ';
  const start = text.indexOf(head);
  if (start < 0) return null;
  const rest = text.slice(start + head.length);
  let best: NotErased | null = null;
  let at = Infinity;
  for (const [marker, kind] of NOT_ERASED_FORMS) {
    const i = rest.indexOf(marker);
    if (i >= 0 && i < at) {
      at = i;
      best = { kind, output: rest.slice(0, i), reason: rest.slice(i + marker.length) };
    }
  }
  return best;
}

// The translation of a reason an entry stayed (its key and parameters); the back-end's own text
// otherwise.
export interface ReasonText {
  key: string;
  params?: Record<string, string>;
}
export function leftReasonKey(reason: string): ReasonText | null {
  if (reason === 'arrived after packing') return { key: k('encryptor.leftArrived') };
  if (reason === 'changed after packing') return { key: k('encryptor.leftChanged') };
  if (reason === 'not packed') return { key: k('encryptor.leftNotPacked') };
  if (reason === 'protected') return { key: k('encryptor.leftProtected') };
  const names = /^it has other names \((\d+) names\)$/.exec(reason);
  if (names) return { key: k('encryptor.leftOtherNames'), params: { count: names[1] } };
  return null;
}

// The progress line of a run: the stage's name, and for the erase of the originals its count
// inside the text ("Erasing the originals 3/10").
export function stageText(progress: ProgressEvent): { key: string; params: Record<string, string>; counted: boolean } {
  const params = { processed: String(progress.processed_files), total: String(progress.total_files) };
  return { key: `encryptor.stage_${progress.stage}`, params, counted: progress.stage === 'erasing' };
}

// Whether the output took another name than the one asked for (the name was taken).
export function renamedOutput(source: string, output: string): boolean {
  return output !== '' && output !== `${source}.enc`;
}
export interface TabState {
  path: string;
  output: string;
  list: string;
  password: string;
  confirmation: string;
  erase: boolean;
  deleteAfter: boolean;
  busy: boolean;
  // The run's stop was taken by the back end: it ends at the next step it can stop at.
  stopping: boolean;
  error: string;
  note: string;
  result: FileResult | null;
  batch: BatchResult | null;
  progress: ProgressEvent | null;
}
export const IDLE: TabState = {
  path: '',
  output: '',
  list: '',
  password: '',
  confirmation: '',
  erase: false,
  deleteAfter: false,
  busy: false,
  stopping: false,
  error: '',
  note: '',
  result: null,
  batch: null,
  progress: null,
};

export interface EncryptorState {
  tab: Tab;
  tabs: Record<Tab, TabState>;
}
export const INITIAL_ENCRYPTOR: EncryptorState = {
  tab: 'encrypt',
  tabs: { encrypt: IDLE, decrypt: IDLE, batch: IDLE, batchDecrypt: IDLE, folder: IDLE },
};

// The fields a user edits in a tab.
export type TabInput = Partial<Pick<TabState, 'path' | 'output' | 'list' | 'password' | 'confirmation' | 'erase' | 'deleteAfter'>>;

export type EncryptorAction =
  | { type: 'tab'; tab: Tab }
  | { type: 'input'; which: Tab; change: TabInput }
  // A run starts: busy, with the error line, the note, the results and the progress cleared.
  | { type: 'start'; which: Tab }
  | { type: 'progress'; which: Tab; event: ProgressEvent }
  // The back end took the run's stop.
  | { type: 'stopping'; which: Tab }
  | { type: 'result'; which: Tab; result: FileResult }
  | { type: 'batch'; which: Tab; batch: BatchResult }
  | { type: 'error'; which: Tab; text: string }
  | { type: 'note'; which: Tab; text: string }
  // A run ends, whatever its outcome: no longer busy, its progress gone.
  | { type: 'end'; which: Tab }
  // The folder tab's Browse: a new folder, its result and error line cleared.
  | { type: 'folderChosen'; path: string };

export function encryptorReducer(state: EncryptorState, action: EncryptorAction): EncryptorState {
  if (action.type === 'tab') return { ...state, tab: action.tab };
  const which = action.type === 'folderChosen' ? 'folder' : action.which;
  const current = state.tabs[which];
  const next = ((): TabState => {
    switch (action.type) {
      case 'input':
        return { ...current, ...action.change };
      case 'start':
        return { ...current, busy: true, stopping: false, error: '', note: '', result: null, batch: null, progress: null };
      case 'progress':
        return { ...current, progress: action.event };
      case 'stopping':
        return current.busy ? { ...current, stopping: true } : current;
      case 'result':
        return { ...current, result: action.result };
      case 'batch':
        return { ...current, batch: action.batch };
      case 'error':
        return { ...current, error: action.text };
      case 'note':
        return { ...current, note: action.text };
      case 'end':
        return { ...current, busy: false, stopping: false, progress: null };
      case 'folderChosen':
        return { ...current, path: action.path, result: null, error: '' };
    }
  })();
  return { ...state, tabs: { ...state.tabs, [which]: next } };
}
