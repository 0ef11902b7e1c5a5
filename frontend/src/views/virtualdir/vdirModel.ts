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

// ---- the view's state ----------------------------------------------------------------------------

export interface Crumb {
  id: string;
  name: string;
}

export interface LinkForm {
  path: string;
  recursive: boolean;
  preserve: boolean;
  filter: string;
  editing: LinkedDir | null;
  saving: boolean;
}

export interface BrokenRef {
  id: string;
  vdir_id: string;
  real_path: string;
  name: string;
}

export interface NewFolder {
  name: string;
  error: string;
  creating: boolean;
}

export interface Md5 {
  loading: boolean;
  value: string;
}

export interface RenameEdit {
  id: string;
  text: string;
}

export const EMPTY_LISTING: Listing = { dirs: [], files: [], linked_dirs: [] };
export const EMPTY_LINK: LinkForm = { path: '', recursive: false, preserve: false, filter: '', editing: null, saving: false };

export function linkFormOf(l: LinkedDir): LinkForm {
  return { path: l.real_dir_path, recursive: l.recursive, preserve: l.preserve_structure, filter: l.filter_glob, editing: l, saving: false };
}

export interface VdirState {
  crumbs: Crumb[];
  listing: Listing;
  loading: boolean;
  alert: string;
  search: string;
  results: FileRef[];
  searching: boolean;
  sortKey: SortKey;
  sortDir: SortDir;
  page: number;
  pageSize: number;
  selected: ReadonlySet<string>;
  highlight: string | null;
  md5: Record<string, Md5>;
  folderRename: RenameEdit | null;
  fileRename: RenameEdit | null;
  newFolder: NewFolder | null;
  link: LinkForm | null;
  printing: { ref: FileRef; opening: boolean } | null;
  broken: BrokenRef[] | null;
  validating: boolean;
  // Raised by every removal: the search runs again, so that its hits follow the database.
  searchRound: number;
}

export const INITIAL_STATE: VdirState = {
  crumbs: [],
  listing: EMPTY_LISTING,
  loading: false,
  alert: '',
  search: '',
  results: [],
  searching: false,
  sortKey: 'name',
  sortDir: 'asc',
  page: 1,
  pageSize: 10,
  selected: new Set(),
  highlight: null,
  md5: {},
  folderRename: null,
  fileRename: null,
  newFolder: null,
  link: null,
  printing: null,
  broken: null,
  validating: false,
  searchRound: 0,
};

export type VdirAction =
  | { type: 'go'; crumbs: Crumb[]; clear: boolean }
  | { type: 'loadStart' }
  | { type: 'listed'; listing: Partial<Listing> | null | undefined }
  | { type: 'loadEnd' }
  | { type: 'alert'; text: string }
  | { type: 'search'; text: string }
  | { type: 'searchStart' }
  | { type: 'results'; list: FileRef[] }
  | { type: 'searchEnd' }
  | { type: 'sort'; key: SortKey }
  | { type: 'page'; page: number }
  | { type: 'pageSize'; size: number }
  | { type: 'toggleSelect'; id: string }
  | { type: 'selectAll'; ids: string[] }
  | { type: 'highlight'; id: string }
  | { type: 'md5Start'; id: string }
  | { type: 'md5Done'; id: string; value: string }
  | { type: 'folderRename'; edit: RenameEdit | null }
  | { type: 'fileRename'; edit: RenameEdit | null }
  | { type: 'fileRenamed'; id: string; path: string }
  | { type: 'newFolder'; form: NewFolder | null }
  | { type: 'newFolderPatch'; patch: Partial<NewFolder> }
  | { type: 'link'; form: LinkForm | null }
  | { type: 'linkPatch'; patch: Partial<LinkForm> }
  | { type: 'printing'; printing: VdirState['printing'] }
  | { type: 'printOpening'; opening: boolean }
  | { type: 'broken'; list: BrokenRef[] | null }
  | { type: 'validating'; on: boolean }
  // References gone from the database: they leave the folder's files, the search's hits, the
  // selection and the broken list at once, and the search runs again.
  | { type: 'removed'; ids: string[] }
  // Something else left the database (a folder, a link): the search runs again.
  | { type: 'changed' };

export function currentFolder(s: VdirState): string | null {
  return s.crumbs.length > 0 ? s.crumbs[s.crumbs.length - 1].id : null;
}

// Whether the timer may reload the listing: nothing is being edited or searched, and a linked
// folder can bring files the view has not seen.
export function refreshAllowed(s: VdirState, confirming: boolean): boolean {
  return (
    s.newFolder === null &&
    s.link === null &&
    !confirming &&
    s.printing === null &&
    s.folderRename === null &&
    s.fileRename === null &&
    s.search === '' &&
    s.listing.linked_dirs.length > 0
  );
}

// The files the list shows (a search's hits while it runs, else the folder's files, over all
// pages) and those of them that are ticked: Select all, its count and every action on the
// selection mean these, never a ticked file the list does not show.
export function shownSelection(s: VdirState): { shown: FileRef[]; selected: FileRef[] } {
  const shown = s.search !== '' ? s.results : s.listing.files;
  return { shown, selected: shown.filter((f) => s.selected.has(f.id)) };
}

// The page of the shown list that holds rows: the page asked for, or the last one when a removal
// left fewer rows than it starts at.
export function pageInRange(page: number, pageSize: number, total: number): number {
  const last = Math.max(1, Math.ceil(total / pageSize));
  return Math.min(Math.max(1, page), last);
}

// The texts of the removals that failed, once each: what the alert shows after a batch.
export function failureText(errors: string[]): string {
  return [...new Set(errors.filter((e) => e !== ''))].join('; ');
}

export function vdirReducer(s: VdirState, a: VdirAction): VdirState {
  switch (a.type) {
    case 'go':
      return { ...s, crumbs: a.crumbs, page: 1, selected: new Set(), highlight: null, ...(a.clear ? { broken: null, search: '' } : {}) };
    // A load keeps the alert: an action's failure stays shown through the reload after it.
    case 'loadStart':
      return { ...s, loading: true };
    case 'listed':
      return { ...s, listing: { dirs: a.listing?.dirs ?? [], files: a.listing?.files ?? [], linked_dirs: a.listing?.linked_dirs ?? [] } };
    case 'loadEnd':
      return { ...s, loading: false };
    case 'alert':
      return { ...s, alert: a.text };
    case 'search':
      return { ...s, search: a.text, page: 1 };
    case 'searchStart':
      return { ...s, searching: true };
    case 'results': {
      // A search's hits narrow the selection to what they show: a file ticked before stays
      // ticked only when it is among them.
      if (s.search === '') return { ...s, results: a.list };
      const hits = new Set(a.list.map((f) => f.id));
      const selected = new Set([...s.selected].filter((id) => hits.has(id)));
      return { ...s, results: a.list, selected: selected.size === s.selected.size ? s.selected : selected };
    }
    case 'searchEnd':
      return { ...s, searching: false };
    case 'sort':
      return a.key === s.sortKey
        ? { ...s, sortDir: s.sortDir === 'asc' ? 'desc' : 'asc', page: 1 }
        : { ...s, sortKey: a.key, sortDir: 'asc', page: 1 };
    case 'page':
      return { ...s, page: a.page };
    case 'pageSize':
      return { ...s, pageSize: a.size, page: 1 };
    case 'toggleSelect': {
      const selected = new Set(s.selected);
      if (selected.has(a.id)) selected.delete(a.id);
      else selected.add(a.id);
      return { ...s, selected };
    }
    case 'selectAll':
      return { ...s, selected: new Set(a.ids) };
    case 'highlight':
      return { ...s, highlight: s.highlight === a.id ? null : a.id };
    case 'md5Start':
      return { ...s, md5: { ...s.md5, [a.id]: { loading: true, value: s.md5[a.id]?.value ?? '' } } };
    case 'md5Done':
      return { ...s, md5: { ...s.md5, [a.id]: { loading: false, value: a.value } } };
    case 'folderRename':
      return { ...s, folderRename: a.edit };
    case 'fileRename':
      return { ...s, fileRename: a.edit };
    case 'fileRenamed': {
      const patch = (f: FileRef) => (f.id === a.id ? { ...f, real_path: a.path, name: lastComponent(a.path) } : f);
      return { ...s, listing: { ...s.listing, files: s.listing.files.map(patch) }, results: s.results.map(patch) };
    }
    case 'newFolder':
      return { ...s, newFolder: a.form };
    case 'newFolderPatch':
      return s.newFolder ? { ...s, newFolder: { ...s.newFolder, ...a.patch } } : s;
    case 'link':
      return { ...s, link: a.form };
    case 'linkPatch':
      return s.link ? { ...s, link: { ...s.link, ...a.patch } } : s;
    case 'printing':
      return { ...s, printing: a.printing };
    case 'printOpening':
      return s.printing ? { ...s, printing: { ...s.printing, opening: a.opening } } : s;
    case 'broken':
      return { ...s, broken: a.list };
    case 'validating':
      return { ...s, validating: a.on };
    case 'removed': {
      const gone = new Set(a.ids);
      const keep = (f: { id: string }) => !gone.has(f.id);
      return {
        ...s,
        listing: { ...s.listing, files: s.listing.files.filter(keep) },
        results: s.results.filter(keep),
        selected: new Set([...s.selected].filter((id) => !gone.has(id))),
        broken: s.broken ? s.broken.filter(keep) : s.broken,
        searchRound: s.searchRound + 1,
      };
    }
    case 'changed':
      return { ...s, searchRound: s.searchRound + 1 };
  }
}
