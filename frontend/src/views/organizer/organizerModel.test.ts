import { beforeAll, describe, expect, test } from 'vitest';
import i18n from 'i18next';
import { buildResources } from '../../i18n/resources';
import {
  buildDimensions,
  buildFilter,
  categoryLabels,
  DEFAULT_FIELDS,
  displayLabel,
  fieldsOfProfile,
  formatDateBucket,
  makeProfile,
  megabytesToBytes,
  mergePreview,
  EMPTY_PREVIEW,
  parseBuckets,
  parseCustomMap,
  parseProfiles,
  readYears,
  removeFile,
  saveProfile,
  stageText,
  initialState,
  organizerReducer,
  type Category,
  type OrganizerAction,
  type OrganizerFields,
  type OrganizerState,
  type ScanPreview,
} from './organizerModel';

beforeAll(async () => {
  const tables = buildResources();
  await i18n.init({
    resources: Object.fromEntries(Object.entries(tables).map(([code, tree]) => [code, { translation: tree }])),
    lng: 'en',
    fallbackLng: 'en',
    interpolation: { escapeValue: false },
  });
});

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options) as string;
const fields = (over: Partial<OrganizerFields>): OrganizerFields => ({ ...DEFAULT_FIELDS, ...over });

describe('request builders', () => {
  test.each([
    ['Ebooks: .epub mobi', { Ebooks: ['epub', 'mobi'] }],
    ['Drawings: dwg, dxf\nno colon here\n: x\nEmpty:  , ', { Drawings: ['dwg', 'dxf'] }],
    ['  Raw : ..cr2,\t.nef  ', { Raw: ['.cr2', 'nef'] }],
    ['Photos 2.0: jpg', { 'Photos 2.0': ['jpg'] }],
  ])('custom categories %j', (text, map) => expect(parseCustomMap(text)).toEqual(map));

  test.each([
    ['tiny: 1\nbig: 100\nhuge', [{ name: 'tiny', max_mb: 1 }, { name: 'big', max_mb: 100 }, { name: 'huge' }]],
    ['zero: 0\nneg: -2\nword: abc\nblank:\n: 5\n\n  ', [{ name: 'zero' }, { name: 'neg' }, { name: 'word' }, { name: 'blank' }]],
    ['half: 0.5', [{ name: 'half', max_mb: 0.5 }]],
  ])('size buckets %j', (text, buckets) => expect(parseBuckets(text)).toEqual(buckets));

  test.each([
    ['1.5', 1572864],
    [' 2 ', 2097152],
    ['0', null],
    ['-3', null],
    ['abc', null],
    ['', null],
    ['Infinity', null],
  ])('%j MB gives %j bytes', (text, bytes) => expect(megabytesToBytes(text)).toBe(bytes));

  test.each([
    ['7', 7],
    ['-4', 0],
    ['x', 0],
    ['2.9', 2],
  ])('years %j gives %j', (text, years) => expect(readYears(text)).toBe(years));

  test('dimensions in their fixed order, configs only where the options give something', () => {
    expect(buildDimensions(fields({}))).toEqual([{ dimension_type: 'extension' }]);
    expect(buildDimensions(fields({ dims: { ext: false, size: false, sensitive: false, date: false } }))).toEqual([]);
    expect(
      buildDimensions(
        fields({
          dims: { ext: true, size: true, sensitive: true, date: true },
          customExtMap: 'Ebooks: .epub mobi',
          customSizeBuckets: 'tiny: 1',
          sensitiveKeywords: ' a, ,b ',
          dateGranularity: 'year-quarter',
          olderThanYears: 3,
          dateUseExif: true,
        }),
      ),
    ).toEqual([
      { dimension_type: 'extension', config: { custom_map: { Ebooks: ['epub', 'mobi'] } } },
      { dimension_type: 'size', config: { buckets: [{ name: 'tiny', max_mb: 1 }] } },
      { dimension_type: 'sensitive', config: { keywords: ['a', 'b'] } },
      { dimension_type: 'date', config: { granularity: 'year-quarter', older_than_years: 3, source: 'exif' } },
    ]);
    expect(buildDimensions(fields({ dims: { ext: false, size: false, sensitive: true, date: false } }))).toEqual([
      { dimension_type: 'sensitive', config: { keywords: [] } },
    ]);
  });

  test('filter: lists split at commas and lines, sizes in bytes, a blank pattern is null', () => {
    expect(buildFilter(fields({}))).toEqual({ exclude_dirs: [], exclude_extensions: [], min_size: null, max_size: null, include_glob: null });
    expect(
      buildFilter(fields({ excludeDirs: 'node_modules, .git\n build \n', excludeExts: 'tmp,,log', minSizeMB: '1.5', maxSizeMB: 'abc', includeGlob: ' *.pdf ' })),
    ).toEqual({ exclude_dirs: ['node_modules', '.git', 'build'], exclude_extensions: ['tmp', 'log'], min_size: 1572864, max_size: null, include_glob: '*.pdf' });
  });
});

describe('category texts', () => {
  test('every language names all sixteen folders, none with a character a folder name cannot hold', () => {
    for (const language of ['en', 'ja', 'de', 'fr', 'pt', 'es', 'zh-CN']) {
      const labels = categoryLabels(language);
      expect(Object.keys(labels).length, language).toBe(16);
      for (const [id, text] of Object.entries(labels)) {
        expect(/[/\\:*?"<>|]/.test(text) || /[ .]$/.test(text) || text.trim() === '', `${language} ${id}: ${text}`).toBe(false);
      }
    }
    expect(categoryLabels('en').code).toBe('Code & Scripts');
  });
});

describe('preview', () => {
  const images = (path: string, n: number) => ({
    category: 'images',
    files: Array.from({ length: n }, (_, i) => ({ path: `${path}/${i}.jpg`, name: `${i}.jpg`, size: 10 })),
    total_count: n,
    total_size: 10 * n,
    truncated: false,
  });

  test('scans of two folders merge by category, new categories at the end', () => {
    let merged = mergePreview(EMPTY_PREVIEW, { preview: [images('/a', 2)], total_files: 2, has_truncated: false, scanned_files: 5 });
    merged = mergePreview(merged, {
      preview: [{ category: 'documents', files: [], total_count: 1, total_size: 3, truncated: true }, images('/b', 1)],
      total_files: 2,
      has_truncated: true,
      scanned_files: 4,
    });
    expect(merged.preview.map((c) => [c.category, c.files.length, c.total_count, c.total_size, c.truncated])).toEqual([
      ['images', 3, 3, 30, false],
      ['documents', 0, 1, 3, true],
    ]);
    expect([merged.total_files, merged.has_truncated, merged.scanned_files]).toEqual([4, true, 9]);
  });

  test('a deleted file leaves its category; an emptied category goes; totals of the category stay', () => {
    const preview = mergePreview(EMPTY_PREVIEW, { preview: [images('/a', 2), images('/c', 1)].map((c, i) => ({ ...c, category: i ? 'x' : 'images' })), total_files: 3, has_truncated: false, scanned_files: 3 });
    const after = removeFile(removeFile(preview, '/c/0.jpg'), '/a/1.jpg');
    expect(after.preview.map((c) => [c.category, c.files.length, c.total_count])).toEqual([['images', 1, 2]]);
    expect(after.total_files).toBe(1);
    expect(removeFile(after, '/nowhere')).toBe(after);
  });
});

describe('labels', () => {
  test.each([
    ['en', '2024-07', 'July 2024'],
    ['de', '2024-07', 'Juli 2024'],
    ['de', '2024-Q3', '2024 Q3'],
    ['en', '2024-07-15', 'July 15, 2024'],
    ['en', '2024', '2024'],
    ['en', 'older-than-5y', 'Older than 5 years'],
    ['de', 'older-than-5y', 'Älter als 5 Jahre'],
    ['en', 'unknown-date', 'Unknown date'],
    ['en', '2024-13', '2024-13'],
    ['en', '2024-02-30', '2024-02-30'],
    ['en', 'someday', 'someday'],
  ])('%s date bucket %s is %s', async (language, piece, text) => {
    await i18n.changeLanguage(language);
    expect(formatDateBucket(piece, language, t)).toBe(text);
    await i18n.changeLanguage('en');
  });

  test('the n-th piece is read as the n-th dimension of the scan; unknown pieces stay raw', () => {
    expect(displayLabel('images/2024-07', ['extension', 'date'], 'en', t)).toBe('Images / July 2024');
    // The same label under the dimensions of another scan: "2024-07" is no date piece there.
    expect(displayLabel('images/2024-07', ['extension', 'sensitive'], 'en', t)).toBe('Images / 2024-07');
    expect(displayLabel('Photos 2.0/small', ['extension', 'size'], 'en', t)).toBe('Photos 2.0 / Small under 1MB');
    expect(displayLabel('dimensions.title', ['extension'], 'en', t)).toBe('dimensions.title');
  });

  test('stages with dots or colons are one plain key', () => {
    expect(stageText('moving')).toBe('Moving');
    expect(stageText('done', 'de')).toBe('Fertig');
    expect(stageText('warning:X.Y: z')).toBe('warning:X.Y: z');
  });
});

describe('profiles', () => {
  test('a profile keeps seventeen fields in their order and survives a store and load', () => {
    const f = fields({ minSizeMB: '1.5', conflictStrategy: 'skip', dims: { ext: false, size: true, sensitive: false, date: true } });
    const profile = makeProfile('P1', f);
    expect(Object.keys(profile)).toEqual([
      'name', 'dims', 'dateGranularity', 'olderThanYears', 'sensitiveKeywords', 'recursive', 'conflictStrategy',
      'preserveStructure', 'excludeDirs', 'excludeExts', 'minSizeMB', 'maxSizeMB', 'includeGlob', 'outputFolderName',
      'dateUseExif', 'customExtMap', 'customSizeBuckets',
    ]);
    const [stored] = parseProfiles(JSON.stringify([profile]));
    expect(fieldsOfProfile(stored as never)).toEqual(f);
  });

  test('saving a name again replaces it at the end; bad stored text gives no profiles', () => {
    const a = makeProfile('A', DEFAULT_FIELDS);
    const b = makeProfile('B', DEFAULT_FIELDS);
    expect(saveProfile(saveProfile([a, b], { ...a, recursive: false }), b).map((p) => [p.name, p.recursive])).toEqual([
      ['A', false],
      ['B', true],
    ]);
    for (const text of ['', 'not json', '{"name":"x"}', null]) expect(parseProfiles(text)).toEqual([]);
    expect(parseProfiles('[{"name":"ok"},{"nope":1},3]').map((p) => p.name)).toEqual(['ok']);
  });

  test('missing or odd stored values take the defaults', () => {
    expect(fieldsOfProfile({ name: 'old', outputFolderName: '', conflictStrategy: 'bogus', minSizeMB: 2 } as never)).toEqual({
      ...DEFAULT_FIELDS,
      minSizeMB: '2',
    });
  });
});

describe('the view state', () => {
  const cat = (category: string, paths: string[]): Category => ({
    category,
    files: paths.map((path) => ({ path, name: path.split('/').pop() ?? path, size: 1 })),
    total_count: paths.length,
    total_size: paths.length,
    truncated: false,
  });
  const preview: ScanPreview = { preview: [cat('images', ['/a/1.jpg', '/a/2.jpg']), cat('code', ['/a/x.ts'])], total_files: 3, has_truncated: false, scanned_files: 3 };
  const run = (actions: OrganizerAction[], from: OrganizerState = initialState()) => actions.reduce(organizerReducer, from);
  const scanned = run([{ type: 'scanStart' }, { type: 'scanDone', preview, dims: ['extension'] }, { type: 'scanEnd' }]);

  test('a scan ticks every file it lists', () => {
    const started = run([{ type: 'scanStart' }], scanned);
    expect(started).toMatchObject({ scanning: true, preview: null });
    expect(started.selection.size).toBe(0);
    expect([...scanned.selection].sort()).toEqual(['/a/1.jpg', '/a/2.jpg', '/a/x.ts']);
    expect(scanned).toMatchObject({ scanning: false, previewDims: ['extension'] });
  });

  test('a group box ticks all of its files unless all are ticked; select-all likewise', () => {
    const images = preview.preview[0];
    const one = run([{ type: 'toggle', path: '/a/1.jpg' }], scanned);
    expect(one.selection.has('/a/1.jpg')).toBe(false);
    expect(run([{ type: 'toggleGroup', category: images }], one).selection.size).toBe(3);
    expect([...run([{ type: 'toggleGroup', category: images }], scanned).selection]).toEqual(['/a/x.ts']);
    expect(run([{ type: 'toggleAll' }], scanned).selection.size).toBe(0);
    expect(run([{ type: 'toggleAll' }], one).selection.size).toBe(3);
  });

  test('a run that moved files drops the preview with its selection; one that moved none keeps them', () => {
    const started = run([{ type: 'runStart' }], { ...scanned, alert: { text: 'old' } });
    expect(started.alert).toBeNull();
    const moved = run([{ type: 'reported', moved: 2 }], started);
    expect(moved.preview).toBeNull();
    expect(moved.selection.size).toBe(0);
    const none = run([{ type: 'reported', moved: 0 }], started);
    expect(none.preview).toBe(preview);
    expect(none.selection.size).toBe(3);
    expect(run([{ type: 'undone' }], scanned)).toMatchObject({ preview: null, selection: new Set() });
  });

  test('a deleted file leaves the preview and the selection; a profile sets the fields and its name', () => {
    const gone = run([{ type: 'fileDeleted', path: '/a/x.ts' }], scanned);
    expect(gone.preview?.preview.map((c) => c.category)).toEqual(['images']);
    expect(gone.preview?.total_files).toBe(2);
    expect(gone.selection.has('/a/x.ts')).toBe(false);
    const loaded = run([{ type: 'loadProfile', profile: { ...DEFAULT_FIELDS, name: 'P', conflictStrategy: 'bogus' } }]);
    expect(loaded.profileName).toBe('P');
    expect(loaded.fields.conflictStrategy).toBe('rename');
    const words = run([{ type: 'addKeywords', words: 'a,b' }, { type: 'addKeywords', words: 'c' }]);
    expect(words.fields.sensitiveKeywords).toBe('a,b,c');
  });
});
