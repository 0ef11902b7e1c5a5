// The organizer's request builders, the merge of per-folder scans, the display of label paths
// and the profile records, as plain functions.

import { plainText } from '../../i18n/plain';
import { k } from '../../i18n/keys';

export type DimensionId = 'ext' | 'size' | 'sensitive' | 'date';
export type Granularity = 'year' | 'year-month' | 'year-month-day' | 'year-quarter';
export type Conflict = 'rename' | 'skip' | 'overwrite' | 'keep-newer';

export const GRANULARITIES: [Granularity, string][] = [
  ['year', k('fileOrganizer.dateGranularity.year')],
  ['year-month', k('fileOrganizer.dateGranularity.yearMonth')],
  ['year-month-day', k('fileOrganizer.dateGranularity.yearMonthDay')],
  ['year-quarter', k('fileOrganizer.dateGranularity.yearQuarter')],
];

export const CONFLICTS: [Conflict, string][] = [
  ['rename', k('fileOrganizer.conflict_rename')],
  ['skip', k('fileOrganizer.conflict_skip')],
  ['overwrite', k('fileOrganizer.conflict_overwrite')],
  ['keep-newer', k('fileOrganizer.conflict_keep_newer')],
];

export const PRESETS: [string, string][] = [
  [k('fileOrganizer.presetFinance'), '银行卡,信用卡,账号,密码,salary,budget,financial'],
  [k('fileOrganizer.presetIdentity'), '身份证,passport,护照,驾照,ssn,tax_id'],
  [k('fileOrganizer.presetPassword'), 'password,passwd,secret,private_key,api_key,token,credential'],
  [k('fileOrganizer.presetMedical'), 'medical,health,diagnosis,prescription,insurance'],
  [k('fileOrganizer.presetLegal'), 'contract,agreement,nda,legal,lawsuit'],
];

export const CATEGORY_IDS = [
  'images',
  'videos',
  'audio',
  'archives',
  'documents',
  'code',
  'executables',
  'data',
  'fonts',
  '3d',
  'others',
  'small',
  'medium',
  'large',
  'sensitive',
  'all',
] as const;

export const DEFAULT_OUTPUT = 'organized';

// The fields a profile keeps: every option of the view save the source and target folders.
export interface OrganizerFields {
  dims: Record<DimensionId, boolean>;
  dateGranularity: string;
  olderThanYears: number;
  sensitiveKeywords: string;
  recursive: boolean;
  conflictStrategy: string;
  preserveStructure: boolean;
  excludeDirs: string;
  excludeExts: string;
  minSizeMB: string;
  maxSizeMB: string;
  includeGlob: string;
  outputFolderName: string;
  dateUseExif: boolean;
  customExtMap: string;
  customSizeBuckets: string;
}

export interface Profile extends OrganizerFields {
  name: string;
}

export const DEFAULT_FIELDS: OrganizerFields = {
  dims: { ext: true, size: false, sensitive: false, date: false },
  dateGranularity: 'year-month',
  olderThanYears: 5,
  sensitiveKeywords: '',
  recursive: true,
  conflictStrategy: 'rename',
  preserveStructure: false,
  excludeDirs: '',
  excludeExts: '',
  minSizeMB: '',
  maxSizeMB: '',
  includeGlob: '',
  outputFolderName: DEFAULT_OUTPUT,
  dateUseExif: false,
  customExtMap: '',
  customSizeBuckets: '',
};

// ---- request parts -------------------------------------------------------------------------------

export interface Dimension {
  dimension_type: 'extension' | 'size' | 'sensitive' | 'date';
  config?: Record<string, unknown>;
}

// "Ebooks: .epub mobi" → {Ebooks: ["epub", "mobi"]}; lines without a label or extensions are skipped.
export function parseCustomMap(text: string): Record<string, string[]> {
  const map: Record<string, string[]> = {};
  for (const line of text.split('\n')) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const label = line.slice(0, colon).trim();
    if (label === '') continue;
    const extensions = line
      .slice(colon + 1)
      .split(/[\s,]+/)
      .map((piece) => piece.trim().replace(/^\./, ''))
      .filter((piece) => piece !== '');
    if (extensions.length === 0) continue;
    map[label] = extensions;
  }
  return map;
}

export interface Bucket {
  name: string;
  max_mb?: number;
}

// "tiny: 1" → {name: "tiny", max_mb: 1}; "huge" → {name: "huge"}.
export function parseBuckets(text: string): Bucket[] {
  const buckets: Bucket[] = [];
  for (const line of text.split('\n')) {
    const colon = line.indexOf(':');
    if (colon < 0) {
      const name = line.trim();
      if (name !== '') buckets.push({ name });
      continue;
    }
    const name = line.slice(0, colon).trim();
    if (name === '') continue;
    const limit = line.slice(colon + 1).trim();
    const max = limit === '' ? NaN : Number(limit);
    buckets.push(Number.isFinite(max) && max > 0 ? { name, max_mb: max } : { name });
  }
  return buckets;
}

export function splitKeywords(text: string): string[] {
  return text
    .split(',')
    .map((k) => k.trim())
    .filter((k) => k !== '');
}

export function splitList(text: string): string[] {
  return text
    .split(/[,\n]/)
    .map((k) => k.trim())
    .filter((k) => k !== '');
}

// Megabytes as typed to whole bytes; nothing (null) unless a finite number above 0.
export function megabytesToBytes(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value) || value <= 0) return null;
  return Math.round(value * 1024 * 1024);
}

// A typed year count: the larger of 0 and its whole value; non-numbers give 0.
export function readYears(text: string): number {
  const value = Math.trunc(Number(text));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export function buildDimensions(fields: OrganizerFields): Dimension[] {
  const out: Dimension[] = [];
  if (fields.dims.ext) {
    const customMap = parseCustomMap(fields.customExtMap);
    out.push(
      Object.keys(customMap).length > 0
        ? { dimension_type: 'extension', config: { custom_map: customMap } }
        : { dimension_type: 'extension' },
    );
  }
  if (fields.dims.size) {
    const buckets = parseBuckets(fields.customSizeBuckets);
    out.push(buckets.length > 0 ? { dimension_type: 'size', config: { buckets } } : { dimension_type: 'size' });
  }
  if (fields.dims.sensitive) {
    out.push({ dimension_type: 'sensitive', config: { keywords: splitKeywords(fields.sensitiveKeywords) } });
  }
  if (fields.dims.date) {
    out.push({
      dimension_type: 'date',
      config: {
        granularity: fields.dateGranularity,
        older_than_years: fields.olderThanYears,
        source: fields.dateUseExif ? 'exif' : 'modified',
      },
    });
  }
  return out;
}

export interface Filter {
  exclude_dirs: string[];
  exclude_extensions: string[];
  min_size: number | null;
  max_size: number | null;
  include_glob: string | null;
}

export function buildFilter(fields: OrganizerFields): Filter {
  const glob = fields.includeGlob.trim();
  return {
    exclude_dirs: splitList(fields.excludeDirs),
    exclude_extensions: splitList(fields.excludeExts),
    min_size: megabytesToBytes(fields.minSizeMB),
    max_size: megabytesToBytes(fields.maxSizeMB),
    include_glob: glob === '' ? null : glob,
  };
}

export function outputName(fields: OrganizerFields): string {
  const name = fields.outputFolderName.trim();
  return name === '' ? DEFAULT_OUTPUT : name;
}

// The folder names of the categories in the current language.
export function categoryLabels(language?: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const id of CATEGORY_IDS) {
    const text = plainText('fileOrganizer', 'category_' + id, language);
    if (text !== undefined) out[id] = text;
  }
  return out;
}

// ---- the preview ---------------------------------------------------------------------------------

export interface FileInfo {
  path: string;
  name: string;
  size: number;
}

export interface Category {
  category: string;
  files: FileInfo[];
  total_count: number;
  total_size: number;
  truncated: boolean;
}

export interface ScanPreview {
  preview: Category[];
  total_files: number;
  has_truncated: boolean;
  scanned_files: number;
}

export const EMPTY_PREVIEW: ScanPreview = { preview: [], total_files: 0, has_truncated: false, scanned_files: 0 };

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// One folder's scan added to the merged preview: a category already there takes the new files
// and counts, a new one goes to the end.
export function mergePreview(into: ScanPreview, next: Partial<ScanPreview> | null | undefined): ScanPreview {
  const preview = into.preview.map((c) => ({ ...c, files: [...c.files] }));
  for (const c of next?.preview ?? []) {
    const files = Array.isArray(c.files) ? c.files : [];
    const existing = preview.find((p) => p.category === c.category);
    if (existing) {
      existing.files.push(...files);
      existing.total_count += num(c.total_count);
      existing.total_size += num(c.total_size);
      existing.truncated = existing.truncated || c.truncated === true;
    } else {
      preview.push({
        category: String(c.category),
        files: [...files],
        total_count: num(c.total_count),
        total_size: num(c.total_size),
        truncated: c.truncated === true,
      });
    }
  }
  return {
    preview,
    total_files: into.total_files + num(next?.total_files),
    has_truncated: into.has_truncated || next?.has_truncated === true,
    scanned_files: into.scanned_files + num(next?.scanned_files),
  };
}

// The preview without one file; the category's totals stay as they were.
export function removeFile(preview: ScanPreview, path: string): ScanPreview {
  let removed = false;
  const categories: Category[] = [];
  for (const c of preview.preview) {
    const files = c.files.filter((f) => f.path !== path);
    if (files.length !== c.files.length) removed = true;
    if (files.length > 0) categories.push(files.length === c.files.length ? c : { ...c, files });
  }
  if (!removed) return preview;
  return { ...preview, preview: categories, total_files: Math.max(0, preview.total_files - 1) };
}

// ---- display of labels ---------------------------------------------------------------------------

type Translate = (key: string, options?: Record<string, unknown>) => string;

function dateOf(year: number, month: number, day: number): Date {
  const date = new Date(2000, month - 1, day);
  date.setFullYear(year);
  return date;
}

// A date bucket of the back-end ("2024", "2024-07", "2024-07-15", "2024-Q3", "older-than-5y",
// "unknown-date") in the page's language; anything else unchanged.
export function formatDateBucket(piece: string, language: string, t: Translate): string {
  if (piece === 'unknown-date') return t('fileOrganizer.dateBucket.unknown');
  let m = /^older-than-(\d+)y$/.exec(piece);
  if (m) return t('fileOrganizer.dateBucket.olderThanYears', { years: m[1] });
  try {
    if ((m = /^(\d{4})$/.exec(piece))) {
      return new Intl.DateTimeFormat(language, { year: 'numeric' }).format(dateOf(Number(m[1]), 1, 1));
    }
    if ((m = /^(\d{4})-(\d{2})$/.exec(piece))) {
      const month = Number(m[2]);
      if (month < 1 || month > 12) return piece;
      return new Intl.DateTimeFormat(language, { year: 'numeric', month: 'long' }).format(dateOf(Number(m[1]), month, 1));
    }
    if ((m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(piece))) {
      const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
      const date = dateOf(year, month, day);
      if (date.getMonth() !== month - 1 || date.getDate() !== day) return piece;
      return new Intl.DateTimeFormat(language, { dateStyle: 'long' }).format(date);
    }
  } catch {
    return piece;
  }
  if ((m = /^(\d{4})-Q([1-4])$/.exec(piece))) return `${m[1]} Q${m[2]}`;
  return piece;
}

// A label path of the scan ("images/2024-07") for the dimensions that scan was sent.
export function displayLabel(category: string, dimensions: Dimension['dimension_type'][], language: string, t: Translate): string {
  return category
    .split('/')
    .map((piece, i) =>
      dimensions[i] === 'date'
        ? formatDateBucket(piece, language, t)
        : (plainText('fileOrganizer', 'category_' + piece, language) ?? piece),
    )
    .join(' / ');
}

// The progress stage as text: its translation when there is one, else the stage itself.
export function stageText(stage: string, language?: string): string {
  return plainText('fileOrganizer', 'stage_' + stage, language) ?? stage;
}

export function percent(processed: number, total: number): number {
  return total > 0 ? Math.round((processed / total) * 100) : 0;
}

// ---- profiles ------------------------------------------------------------------------------------

// A profile with its seventeen fields in their stored order.
export function makeProfile(name: string, f: OrganizerFields): Profile {
  return {
    name,
    dims: { ext: f.dims.ext, size: f.dims.size, sensitive: f.dims.sensitive, date: f.dims.date },
    dateGranularity: f.dateGranularity,
    olderThanYears: f.olderThanYears,
    sensitiveKeywords: f.sensitiveKeywords,
    recursive: f.recursive,
    conflictStrategy: f.conflictStrategy,
    preserveStructure: f.preserveStructure,
    excludeDirs: f.excludeDirs,
    excludeExts: f.excludeExts,
    minSizeMB: f.minSizeMB,
    maxSizeMB: f.maxSizeMB,
    includeGlob: f.includeGlob,
    outputFolderName: f.outputFolderName,
    dateUseExif: f.dateUseExif,
    customExtMap: f.customExtMap,
    customSizeBuckets: f.customSizeBuckets,
  };
}

// The stored list, or [] for anything that is not a JSON array; elements without a name are dropped.
export function parseProfiles(text: unknown): Profile[] {
  if (typeof text !== 'string' || text.trim() === '') return [];
  try {
    const list = JSON.parse(text) as unknown;
    if (!Array.isArray(list)) return [];
    return list.filter(
      (p): p is Profile => !!p && typeof p === 'object' && typeof (p as { name?: unknown }).name === 'string',
    );
  } catch {
    return [];
  }
}

export function saveProfile(list: Profile[], profile: Profile): Profile[] {
  return [...list.filter((p) => p.name !== profile.name), profile];
}

const str = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

// The fields a stored profile gives; whatever it lacks takes the default.
export function fieldsOfProfile(p: Partial<Profile> & Record<string, unknown>): OrganizerFields {
  const d = DEFAULT_FIELDS;
  const dims = (p.dims && typeof p.dims === 'object' ? p.dims : {}) as Partial<Record<DimensionId, unknown>>;
  const years = typeof p.olderThanYears === 'number' ? p.olderThanYears : readYears(String(p.olderThanYears ?? d.olderThanYears));
  const output = str(p.outputFolderName, '');
  return {
    dims: {
      ext: bool(dims.ext, d.dims.ext),
      size: bool(dims.size, d.dims.size),
      sensitive: bool(dims.sensitive, d.dims.sensitive),
      date: bool(dims.date, d.dims.date),
    },
    dateGranularity: GRANULARITIES.some(([g]) => g === p.dateGranularity) ? (p.dateGranularity as string) : d.dateGranularity,
    olderThanYears: Math.max(0, years),
    sensitiveKeywords: str(p.sensitiveKeywords, ''),
    recursive: bool(p.recursive, d.recursive),
    conflictStrategy: CONFLICTS.some(([c]) => c === p.conflictStrategy) ? (p.conflictStrategy as string) : 'rename',
    preserveStructure: bool(p.preserveStructure, false),
    excludeDirs: str(p.excludeDirs, ''),
    excludeExts: str(p.excludeExts, ''),
    minSizeMB: typeof p.minSizeMB === 'number' ? String(p.minSizeMB) : str(p.minSizeMB, ''),
    maxSizeMB: typeof p.maxSizeMB === 'number' ? String(p.maxSizeMB) : str(p.maxSizeMB, ''),
    includeGlob: str(p.includeGlob, ''),
    outputFolderName: output === '' ? DEFAULT_OUTPUT : output,
    dateUseExif: bool(p.dateUseExif, false),
    customExtMap: str(p.customExtMap, ''),
    customSizeBuckets: str(p.customSizeBuckets, ''),
  };
}

// ---- the view's state ----------------------------------------------------------------------------

export interface ExecuteReport {
  moved: number;
  skipped: number;
  errors: string[];
  output_path: string;
  undo_id?: string | null;
}

// What the alert line shows: a translation key with its parameters, or a text as it came.
export type Alert = { key: string; params?: Record<string, string> } | { text: string } | null;

export type Pending = { kind: 'create'; path: string } | { kind: 'exists'; path: string } | { kind: 'delete'; path: string } | null;

export interface OrganizerState {
  sourceText: string;
  target: string;
  fields: OrganizerFields;
  advanced: boolean;
  profiles: Profile[];
  profileName: string;
  // The preview, the dimensions of the scan that made it (its n-th label piece belongs to the
  // n-th) and the ticked files: they change together.
  preview: ScanPreview | null;
  previewDims: Dimension['dimension_type'][];
  selection: ReadonlySet<string>;
  // The last report and its Undo are kept in the app store (reportModel.ts), not here.
  scanning: boolean;
  alert: Alert;
  pending: Pending;
}

export function initialState(): OrganizerState {
  return {
    sourceText: '',
    target: '',
    fields: DEFAULT_FIELDS,
    advanced: false,
    profiles: [],
    profileName: '',
    preview: null,
    previewDims: [],
    selection: new Set(),
    scanning: false,
    alert: null,
    pending: null,
  };
}

export type OrganizerAction =
  | { type: 'source'; text: string }
  | { type: 'target'; text: string }
  | { type: 'field'; patch: Partial<OrganizerFields> }
  | { type: 'dim'; id: DimensionId; on: boolean }
  | { type: 'addKeywords'; words: string }
  | { type: 'toggleAdvanced' }
  | { type: 'profiles'; list: Profile[] }
  | { type: 'profileName'; name: string }
  | { type: 'loadProfile'; profile: Profile }
  | { type: 'alert'; alert: Alert }
  | { type: 'pending'; pending: Pending }
  | { type: 'scanStart' }
  | { type: 'scanDone'; preview: ScanPreview; dims: Dimension['dimension_type'][] }
  | { type: 'scanEnd' }
  | { type: 'runStart' }
  | { type: 'reported'; moved: number }
  | { type: 'undone' }
  | { type: 'toggle'; path: string }
  | { type: 'toggleGroup'; category: Category }
  | { type: 'toggleAll' }
  | { type: 'fileDeleted'; path: string };

export function allPathsOf(preview: ScanPreview | null): string[] {
  return preview ? preview.preview.flatMap((c) => c.files.map((f) => f.path)) : [];
}

export function organizerReducer(s: OrganizerState, a: OrganizerAction): OrganizerState {
  switch (a.type) {
    case 'source':
      return { ...s, sourceText: a.text };
    case 'target':
      return { ...s, target: a.text };
    case 'field':
      return { ...s, fields: { ...s.fields, ...a.patch } };
    case 'dim':
      return { ...s, fields: { ...s.fields, dims: { ...s.fields.dims, [a.id]: a.on } } };
    case 'addKeywords': {
      const now = s.fields.sensitiveKeywords;
      return { ...s, fields: { ...s.fields, sensitiveKeywords: now === '' ? a.words : now + ',' + a.words } };
    }
    case 'toggleAdvanced':
      return { ...s, advanced: !s.advanced };
    case 'profiles':
      return { ...s, profiles: a.list };
    case 'profileName':
      return { ...s, profileName: a.name };
    case 'loadProfile':
      return { ...s, fields: fieldsOfProfile(a.profile as Profile & Record<string, unknown>), profileName: a.profile.name };
    case 'alert':
      return { ...s, alert: a.alert };
    case 'pending':
      return { ...s, pending: a.pending };
    case 'scanStart':
      return { ...s, preview: null, selection: new Set(), scanning: true };
    case 'scanDone':
      return { ...s, preview: a.preview, previewDims: a.dims, selection: new Set(allPathsOf(a.preview)) };
    case 'scanEnd':
      return { ...s, scanning: false };
    case 'runStart':
      return { ...s, alert: null };
    case 'reported':
      // The moved files are no longer where the preview lists them: executing it again would
      // move nothing and replace the report and its Undo. A new scan brings it back.
      return a.moved > 0 ? { ...s, preview: null, selection: new Set() } : s;
    case 'undone':
      return { ...s, preview: null, selection: new Set() };
    case 'toggle': {
      const next = new Set(s.selection);
      if (next.has(a.path)) next.delete(a.path);
      else next.add(a.path);
      return { ...s, selection: next };
    }
    case 'toggleGroup': {
      const next = new Set(s.selection);
      const files = a.category.files;
      const all = files.length > 0 && files.every((f) => s.selection.has(f.path));
      for (const f of files) {
        if (all) next.delete(f.path);
        else next.add(f.path);
      }
      return { ...s, selection: next };
    }
    case 'toggleAll': {
      const paths = allPathsOf(s.preview);
      const all = paths.length > 0 && paths.every((p) => s.selection.has(p));
      return { ...s, selection: all ? new Set() : new Set(paths) };
    }
    case 'fileDeleted': {
      const preview = s.preview ? removeFile(s.preview, a.path) : s.preview;
      if (!s.selection.has(a.path)) return { ...s, preview };
      const next = new Set(s.selection);
      next.delete(a.path);
      return { ...s, preview, selection: next };
    }
  }
}
