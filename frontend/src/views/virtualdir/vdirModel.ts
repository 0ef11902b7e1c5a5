// The virtual folder view's pure pieces: which linked folder a file belongs to, the grouping of
// a page, the sort, and the small texts.

export interface VirtualDir {
  id: string;
  name: string;
  parent_id: string | null;
  depth: number;
  created_at: number;
}

export interface FileRef {
  id: string;
  vdir_id: string;
  real_path: string;
  name: string;
  added_at: number;
  is_valid: boolean;
  modified?: number | null;
}

export interface LinkedDir {
  id: string;
  vdir_id: string;
  real_dir_path: string;
  recursive: boolean;
  filter_glob: string;
  preserve_structure: boolean;
  added_at: number;
}

export interface Listing {
  dirs: VirtualDir[];
  files: FileRef[];
  linked_dirs: LinkedDir[];
}

export const ROOT_ID = '__root__';
export const PAGE_SIZES = [10, 20, 50, 100, 200];

// Paths are compared as stored: "/" is the only separator here, so a "\" is a name character.
const SEPARATOR = '/';

export function lastComponent(path: string): string {
  const trimmed = path.endsWith(SEPARATOR) && path.length > 1 ? path.slice(0, -1) : path;
  const parts = trimmed.split(SEPARATOR);
  return parts[parts.length - 1] || trimmed;
}

export function inLink(realPath: string, link: LinkedDir): boolean {
  const base = link.real_dir_path.endsWith(SEPARATOR) ? link.real_dir_path : link.real_dir_path + SEPARATOR;
  if (!realPath.startsWith(base)) return false;
  return link.recursive || !realPath.slice(base.length).includes(SEPARATOR);
}

export function fromLink(file: FileRef, links: LinkedDir[]): boolean {
  return links.some((link) => inLink(file.real_path, link));
}

export interface FileGroups {
  groups: { link: LinkedDir; files: FileRef[] }[];
  manual: FileRef[];
}

// A page's files under their linked folders (in listing order, empty groups left out) and the
// rest as added by hand.
export function groupFiles(files: FileRef[], links: LinkedDir[]): FileGroups {
  const taken = new Set<string>();
  const groups: FileGroups['groups'] = [];
  for (const link of links) {
    const members = files.filter((f) => !taken.has(f.id) && inLink(f.real_path, link));
    for (const f of members) taken.add(f.id);
    if (members.length > 0) groups.push({ link, files: members });
  }
  return { groups, manual: files.filter((f) => !taken.has(f.id)) };
}

export type SortKey = 'name' | 'modified';
export type SortDir = 'asc' | 'desc';

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
const when = (f: FileRef) => f.modified || f.added_at || 0;

// One collator for the whole sort: a linked folder may bring ten thousand files.
export function sortFiles(files: FileRef[], key: SortKey, dir: SortDir): FileRef[] {
  const sign = dir === 'asc' ? 1 : -1;
  const out = files.slice();
  if (key === 'name') out.sort((a, b) => sign * collator.compare(a.name.toLowerCase(), b.name.toLowerCase()));
  else out.sort((a, b) => sign * (when(a) - when(b)));
  return out;
}

export function nameTaken(name: string, dirs: VirtualDir[]): boolean {
  const key = name.trim().toLowerCase();
  return dirs.some((d) => d.name.trim().toLowerCase() === key);
}

// The word of "{{count}} total" without its number; "files" when nothing is left.
export function totalWord(totalText: string): string {
  const word = totalText.trim();
  return word === '' ? 'files' : word;
}
