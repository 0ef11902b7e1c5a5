import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DeletePolicyBadge } from '../../components/deletePolicy';
import Dialog from '../../components/Dialog';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { checkPathsAreDirectories, parsePathError, splitLines } from '../../components/paths';
import { invoke, openDialog } from '../../shell';
import { useTaskDone } from '../../store/useTaskDone';
import { useAppStore } from '../../store/appStore';
import { formatSize, makeTaskId } from '../../store/tasks';
import {
  buildDimensions,
  buildFilter,
  categoryLabels,
  CONFLICTS,
  DEFAULT_FIELDS,
  displayLabel,
  EMPTY_PREVIEW,
  fieldsOfProfile,
  GRANULARITIES,
  makeProfile,
  mergePreview,
  outputName,
  parseProfiles,
  percent,
  PRESETS,
  readYears,
  removeFile,
  saveProfile,
  stageText,
  type Category,
  type Dimension,
  type DimensionId,
  type FileInfo,
  type OrganizerFields,
  type Profile,
  type ScanPreview,
} from './organizerModel';
import './organizer.css';
import { k } from '../../i18n/keys';

const VIEW = 'organizer';
const PROFILES_KEY = 'organizer_profiles';

interface ExecuteReport {
  moved: number;
  skipped: number;
  errors: string[];
  output_path: string;
  undo_id?: string | null;
}

// A run of the organizer: its task id, and its end, which takes effect once.
interface Run {
  id: string;
  end(): void;
}

// What the alert line shows: a translation key with its parameters, or a text as it came.
type Alert = { key: string; params?: Record<string, string> } | { text: string } | null;

type Pending = { kind: 'create'; path: string } | { kind: 'exists'; path: string } | { kind: 'delete'; path: string } | null;

interface RowProps {
  file: FileInfo;
  checked: boolean;
  disabled: boolean;
  onToggle(path: string): void;
  onOpen(path: string): void;
  onReveal(path: string): void;
  onDelete(path: string): void;
}

const FileRow = memo(function FileRow({ file, checked, disabled, onToggle, onOpen, onReveal, onDelete }: RowProps) {
  const { t } = useTranslation();
  return (
    <div className="org-file" data-testid="org-file" data-path={file.path}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={() => onToggle(file.path)} aria-label={file.name} />
      <div className="org-file-names">
        <div className="org-file-name">{file.name}</div>
        <div className="org-file-path text-adaptive-muted">{file.path}</div>
      </div>
      <span className="org-file-size text-adaptive-muted">{formatSize(file.size)}</span>
      <button type="button" className="btn-icon" onClick={() => onOpen(file.path)}>
        {t('common.open')}
      </button>
      <button type="button" className="btn-icon" onClick={() => onReveal(file.path)}>
        {t('common.folder')}
      </button>
      <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDelete(file.path)}>
        {t('common.delete')}
      </button>
    </div>
  );
});

interface GroupProps {
  category: Category;
  label: string;
  selection: ReadonlySet<string>;
  disabled: boolean;
  onToggleGroup(category: Category): void;
  onToggle(path: string): void;
  onOpen(path: string): void;
  onReveal(path: string): void;
  onDelete(path: string): void;
}

const CategoryGroup = memo(function CategoryGroup({ category, label, selection, disabled, onToggleGroup, ...rowActions }: GroupProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  const ticked = useMemo(() => category.files.reduce((n, f) => (selection.has(f.path) ? n + 1 : n), 0), [category, selection]);
  const all = ticked > 0 && ticked === category.files.length;
  useEffect(() => {
    if (box.current) box.current.indeterminate = ticked > 0 && !all;
  }, [ticked, all]);
  return (
    <div className="org-group" data-testid="org-group" data-category={category.category}>
      <div className="org-group-head">
        <input
          ref={box}
          type="checkbox"
          checked={all}
          disabled={disabled}
          onChange={() => onToggleGroup(category)}
          aria-label={label}
          data-state={all ? 'all' : ticked > 0 ? 'some' : 'none'}
        />
        <button type="button" className="org-group-toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <span className="org-chevron">{open ? '▾' : '▸'}</span>
          <span className="org-group-label" data-testid="org-group-label">
            {label}
          </span>
        </button>
        {ticked > 0 && (
          <span className="org-group-ticked" data-testid="org-group-ticked">
            {ticked + '/' + category.total_count}
          </span>
        )}
        <span className="org-group-count text-adaptive-muted" data-testid="org-group-count">
          {category.total_count + ' ' + t('fileOrganizer.files')}
        </span>
        <span className="org-group-size text-adaptive-muted">{formatSize(category.total_size)}</span>
        {category.truncated && <span className="org-group-top text-adaptive-faint">{'top ' + category.files.length}</span>}
      </div>
      {open && (
        <div className="org-group-files">
          {category.truncated && <div className="org-hint text-adaptive-muted">{t('fileOrganizer.truncatedHint')}</div>}
          {category.files.map((file) => (
            <FileRow key={file.path} file={file} checked={selection.has(file.path)} disabled={disabled} {...rowActions} />
          ))}
        </div>
      )}
    </div>
  );
});

export default function OrganizerView() {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const source = useRef<PathInputHandle>(null);
  const [sourceText, setSourceText] = useState('');
  const [target, setTarget] = useState('');
  const [fields, setFields] = useState<OrganizerFields>(DEFAULT_FIELDS);
  const [advanced, setAdvanced] = useState(false);
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [profileName, setProfileName] = useState('');
  const [preview, setPreview] = useState<ScanPreview | null>(null);
  // The dimensions of the scan that made the preview: its n-th label piece belongs to the n-th.
  const [previewDims, setPreviewDims] = useState<Dimension['dimension_type'][]>([]);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [report, setReport] = useState<ExecuteReport | null>(null);
  const [scanning, setScanning] = useState(false);
  const [executing, setExecuting] = useState(false);
  const [undoing, setUndoing] = useState(false);
  const [alert, setAlert] = useState<Alert>(null);
  const [pending, setPending] = useState<Pending>(null);
  const [currentTask, setCurrentTask] = useState(() => useAppStore.getState().activeTaskIds[VIEW] ?? '');
  // The task the view follows: one re-attached on mount, then each run's own from its start.
  // Only the start of a run writes it, never a render: a render that still holds an older
  // task must not make the run's answer or "done" look like another task's.
  const followed = useRef(currentTask);
  const runRef = useRef<Run | null>(null);
  const mounted = useRef(true);

  const activeId = useAppStore((s) => s.activeTaskIds[VIEW] ?? '');
  const record = useAppStore((s) => (currentTask ? s.progress.get(currentTask) : undefined));
  const background = !executing && currentTask !== '' && activeId === currentTask && !!record && !record.completed;
  const busy = scanning || executing || background;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Ends a task of this view: its entry in the store, and the busy state while it is the
  // followed one.
  const endTask = useCallback((taskId: string) => {
    const store = useAppStore.getState();
    if (store.activeTaskIds[VIEW] === taskId) {
      store.clearRunningTask(VIEW);
      store.clearActiveTaskId(VIEW);
    }
    if (mounted.current && followed.current === taskId) setExecuting(false);
  }, []);

  // "done" of the followed task: a run of this mount ends through its own object, a task
  // re-attached on mount directly.
  const onDone = useCallback(
    (taskId: string) => {
      const current = runRef.current;
      if (current && current.id === taskId) current.end();
      else endTask(taskId);
    },
    [endTask],
  );

  useTaskDone(followed, onDone);

  useEffect(() => {
    invoke<string | null>('get_preference', { key: PROFILES_KEY })
      .then((text) => mounted.current && setProfiles(parseProfiles(text)))
      .catch(() => {});
  }, []);

  const set = <K extends keyof OrganizerFields>(key: K, value: OrganizerFields[K]) =>
    setFields((f) => ({ ...f, [key]: value }));
  const setDim = (id: DimensionId, on: boolean) => setFields((f) => ({ ...f, dims: { ...f.dims, [id]: on } }));

  const fail = (key: string, params?: Record<string, string>) => setAlert({ key, params });
  const failText = (error: unknown) => setAlert({ text: String(error) });

  // ---- scan ----

  const scan = async () => {
    setAlert(null);
    const paths = splitLines(source.current?.getText() ?? sourceText);
    if (paths.length === 0) return fail(k('fileOrganizer.selectDirectoryFirst'));
    const dimensions = buildDimensions(fields);
    if (dimensions.length === 0) return fail(k('fileOrganizer.selectDimensionFirst'));
    const check = await checkPathsAreDirectories(paths);
    if (!check.valid) return fail(check.key, check.params);
    setPreview(null);
    setReport(null);
    setSelection(new Set());
    setScanning(true);
    const filter = buildFilter(fields);
    let merged = EMPTY_PREVIEW;
    let current = paths[0];
    try {
      for (const path of paths) {
        current = path;
        const answer = await invoke<ScanPreview>('organize_scan', {
          request: { path, dimensions, recursive: fields.recursive, filter },
        });
        merged = mergePreview(merged, answer);
      }
      if (!mounted.current) return;
      setPreview(merged);
      setPreviewDims(dimensions.map((d) => d.dimension_type));
      setSelection(new Set(merged.preview.flatMap((c) => c.files.map((f) => f.path))));
    } catch (error) {
      if (!mounted.current) return;
      const decoded = parsePathError(error, current);
      fail(decoded.key, decoded.params);
    } finally {
      if (mounted.current) setScanning(false);
    }
  };

  // ---- execute ----

  // One run owns its task id from its start to its end. "done" may come before or after the
  // answer; whichever comes first ends the run, once. The report comes only from the answer.
  const run = async (force: boolean) => {
    const paths = splitLines(source.current?.getText() ?? sourceText);
    const taskId = makeTaskId('task_');
    let ended = false;
    const self: Run = {
      id: taskId,
      end: () => {
        if (ended) return;
        ended = true;
        endTask(taskId);
      },
    };
    runRef.current = self;
    followed.current = taskId;
    setCurrentTask(taskId);
    setAlert(null);
    setReport(null);
    setExecuting(true);
    const store = useAppStore.getState();
    store.setRunningTask(VIEW, t('fileOrganizer.executing'));
    store.setActiveTaskId(VIEW, taskId);
    const dimensions = buildDimensions(fields);
    try {
      const answer = await invoke<ExecuteReport>('organize_execute', {
        request: {
          path: paths[0],
          target_base: target,
          dimensions,
          task_id: taskId,
          recursive: fields.recursive,
          output_folder_name: outputName(fields),
          force_new_with_timestamp: force,
          // Paths go back exactly as the scan listed them: "\" is a legal name character here.
          filter_paths: selection.size > 0 ? [...selection] : null,
          category_labels: categoryLabels(),
          filter: buildFilter(fields),
          preserve_structure: fields.preserveStructure,
          conflict_strategy: fields.conflictStrategy,
        },
      });
      if (mounted.current && runRef.current === self) {
        setReport(answer);
        // The moved files are no longer where the preview lists them: executing it again
        // would move nothing and replace this report and its Undo. A new scan brings it back.
        if ((answer?.moved ?? 0) > 0) {
          setPreview(null);
          setSelection(new Set());
        }
      }
    } catch (error) {
      if (mounted.current && runRef.current === self) failText(error);
    } finally {
      self.end();
    }
  };

  // Steps after the target exists (or will be created): the checks again, then the output folder.
  const continueExecute = async () => {
    const paths = splitLines(source.current?.getText() ?? sourceText);
    if (paths.length === 0) return fail(k('fileOrganizer.selectDirectoryFirst'));
    const base = target;
    if (base.trim() === '') return fail(k('fileOrganizer.selectTargetFirst'));
    if (!preview) return fail(k('fileOrganizer.scanFirst'));
    if (buildDimensions(fields).length === 0) return fail(k('fileOrganizer.selectDimensionFirst'));
    const output = base + '/' + outputName(fields);
    let exists = false;
    try {
      exists = (await invoke<boolean>('check_path_exists', { path: output })) === true;
    } catch {
      exists = false;
    }
    if (!mounted.current) return;
    if (exists) setPending({ kind: 'exists', path: output });
    else await run(false);
  };

  const execute = async () => {
    setAlert(null);
    const base = target;
    if (base.trim() === '') return fail(k('fileOrganizer.selectTargetFirst'));
    if (preview && preview.total_files === 0) return fail(k('fileOrganizer.noFilesFound'));
    let exists = true;
    try {
      exists = (await invoke<boolean>('check_path_exists', { path: base })) !== false;
    } catch {
      exists = true;
    }
    if (!mounted.current) return;
    if (!exists) setPending({ kind: 'create', path: base });
    else await continueExecute();
  };

  const stop = () => {
    if (currentTask) invoke('cancel_task', { taskId: currentTask }).catch(() => {});
  };

  // ---- report and undo ----

  const undo = async () => {
    if (!report?.undo_id) return;
    setUndoing(true);
    setAlert(null);
    try {
      const answer = await invoke<{ restored: number; failed: number }>('organize_undo', { undoId: report.undo_id });
      if (!mounted.current) return;
      if ((answer?.failed ?? 0) > 0) {
        fail(k('fileOrganizer.undoPartial'), { restored: String(answer.restored ?? 0), failed: String(answer.failed) });
      }
      setReport(null);
      setPreview(null);
      setSelection(new Set());
    } catch (error) {
      if (mounted.current) failText(error);
    } finally {
      if (mounted.current) setUndoing(false);
    }
  };

  // ---- the preview's files ----

  const toggle = useCallback((path: string) => {
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  }, []);

  const toggleGroup = useCallback((category: Category) => {
    setSelection((s) => {
      const next = new Set(s);
      const all = category.files.length > 0 && category.files.every((f) => s.has(f.path));
      for (const f of category.files) {
        if (all) next.delete(f.path);
        else next.add(f.path);
      }
      return next;
    });
  }, []);

  const allPaths = useMemo(() => (preview ? preview.preview.flatMap((c) => c.files.map((f) => f.path)) : []), [preview]);
  const allTicked = allPaths.length > 0 && allPaths.every((p) => selection.has(p));
  const toggleAll = () => setSelection(allTicked ? new Set() : new Set(allPaths));

  const openFile = useCallback((path: string) => {
    invoke('open_path', { path }).catch((e) => mounted.current && setAlert({ text: String(e) }));
  }, []);
  const reveal = useCallback((path: string) => {
    invoke('reveal_in_explorer', { path }).catch((e) => mounted.current && setAlert({ text: String(e) }));
  }, []);
  const askDelete = useCallback((path: string) => setPending({ kind: 'delete', path }), []);

  const deleteFile = async (path: string) => {
    setAlert(null);
    try {
      await invoke('delete_path', { path });
      if (!mounted.current) return;
      setPreview((p) => (p ? removeFile(p, path) : p));
      setSelection((s) => {
        if (!s.has(path)) return s;
        const next = new Set(s);
        next.delete(path);
        return next;
      });
    } catch (error) {
      if (mounted.current) failText(error);
    }
  };

  const browseTarget = async () => {
    try {
      const picked = await openDialog({ directory: true });
      if (typeof picked === 'string' && picked !== '') {
        setTarget(picked);
        setAlert(null);
      }
    } catch (error) {
      failText(error);
    }
  };

  // ---- profiles ----

  const storeProfiles = (list: Profile[]) => {
    setProfiles(list);
    invoke('set_preference', { key: PROFILES_KEY, value: JSON.stringify(list) }).catch(() => {});
  };
  const trimmedName = profileName.trim();
  const saveCurrent = () => {
    if (trimmedName === '') return;
    storeProfiles(saveProfile(profiles, makeProfile(trimmedName, fields)));
  };
  const deleteCurrent = () => storeProfiles(profiles.filter((p) => p.name !== trimmedName));
  const loadProfile = (name: string) => {
    const profile = profiles.find((p) => p.name === name);
    if (!profile) return;
    setFields(fieldsOfProfile(profile as Profile & Record<string, unknown>));
    setProfileName(profile.name);
  };

  // ---- display ----

  const progress = record;
  const showProgress = executing || background;
  const alertText = alert ? ('key' in alert ? t(alert.key, alert.params) : alert.text) : '';
  const paths = splitLines(sourceText);
  const labels = useMemo(
    () => new Map((preview?.preview ?? []).map((c) => [c.category, displayLabel(c.category, previewDims, language, t)])),
    [preview, previewDims, language, t],
  );

  return (
    <div className="organizer" data-testid="organizer">
      <h1 className="org-title">{t('fileOrganizer.title')}</h1>

      {alertText !== '' && (
        <div className="org-alert" role="alert" data-testid="org-alert">
          <span>{alertText}</span>
          <button type="button" className="btn-icon" onClick={() => setAlert(null)} aria-label={t('common.close')}>
            ✕
          </button>
        </div>
      )}

      <PathInput
        ref={source}
        label={t('fileOrganizer.selectDirectory')}
        placeholder={t('fileOrganizer.noDirectorySelected')}
        rows={3}
        directory
        disabled={busy}
        onChange={setSourceText}
        onBrowsePick={setSourceText}
        testId="org-source"
      />

      <div className="org-target">
        <label className="org-field-label text-adaptive-secondary" htmlFor="org-target">
          {t('fileOrganizer.targetDirectory')}
        </label>
        <div className="org-target-row">
          <input
            id="org-target"
            type="text"
            className="org-target-input"
            spellCheck={false}
            value={target}
            disabled={busy}
            placeholder={t('fileOrganizer.selectTargetDirectory')}
            onChange={(e) => setTarget(e.target.value)}
            data-testid="org-target"
          />
          <button type="button" className="btn" disabled={busy} onClick={browseTarget} data-testid="org-target-browse">
            {t('pathInput.browse')}
          </button>
          <span className="text-adaptive-muted">/</span>
          <input
            type="text"
            className="org-output-input"
            spellCheck={false}
            value={fields.outputFolderName}
            disabled={busy}
            placeholder="organized"
            onChange={(e) => set('outputFolderName', e.target.value)}
            data-testid="org-output"
          />
        </div>
      </div>

      <label className="org-check">
        <input type="checkbox" checked={fields.recursive} disabled={busy} onChange={(e) => set('recursive', e.target.checked)} />
        {t('fileOrganizer.includeSubdirs')}
      </label>

      <div className="org-box" data-testid="org-dimensions">
        <div className="org-box-title">{t('fileOrganizer.dimensions.title')}</div>
        <div className="org-hint text-adaptive-muted">{t('fileOrganizer.dimensions.hintMultiple')}</div>
        <div className="org-dims">
          {(
            [
              ['ext', k('fileOrganizer.byExtension')],
              ['size', k('fileOrganizer.bySize')],
              ['sensitive', k('fileOrganizer.bySensitive')],
              ['date', k('fileOrganizer.dimensions.date')],
            ] as [DimensionId, string][]
          ).map(([id, key]) => (
            <label key={id} className="org-check">
              <input type="checkbox" checked={fields.dims[id]} disabled={busy} onChange={(e) => setDim(id, e.target.checked)} data-dim={id} />
              {t(key)}
            </label>
          ))}
        </div>

        {fields.dims.sensitive && (
          <div className="org-sub" data-testid="org-sensitive">
            <input
              type="text"
              className="org-wide"
              value={fields.sensitiveKeywords}
              disabled={busy}
              placeholder={t('fileOrganizer.sensitiveKeywordsPlaceholder')}
              onChange={(e) => set('sensitiveKeywords', e.target.value)}
            />
            <div className="org-presets">
              {PRESETS.map(([key, words]) => (
                <button
                  key={key}
                  type="button"
                  className="btn-icon"
                  disabled={busy}
                  onClick={() => setFields((f) => ({ ...f, sensitiveKeywords: f.sensitiveKeywords === '' ? words : f.sensitiveKeywords + ',' + words }))}
                >
                  {t(key)}
                </button>
              ))}
              <button type="button" className="btn-icon" disabled={busy} onClick={() => set('sensitiveKeywords', '')} aria-label={t('common.close')}>
                ✕
              </button>
            </div>
            <div className="org-hint text-adaptive-muted">{t('fileOrganizer.sensitiveHint')}</div>
            <div className="org-hint text-adaptive-muted">{t('fileOrganizer.sensitiveDefaultHint')}</div>
          </div>
        )}

        {fields.dims.date && (
          <div className="org-sub" data-testid="org-date">
            <div className="org-radios">
              {GRANULARITIES.map(([g, key]) => (
                <label key={g} className="org-check">
                  <input
                    type="radio"
                    name="org-granularity"
                    value={g}
                    checked={fields.dateGranularity === g}
                    disabled={busy}
                    onChange={() => set('dateGranularity', g)}
                  />
                  {t(key)}
                </label>
              ))}
            </div>
            <label className="org-check">
              {t('fileOrganizer.dateOlderThanYearsLabel')}
              <input
                type="number"
                min={0}
                max={100}
                className="org-number"
                value={fields.olderThanYears}
                disabled={busy}
                onChange={(e) => set('olderThanYears', readYears(e.target.value))}
              />
            </label>
            <label className="org-check">
              <input type="checkbox" checked={fields.dateUseExif} disabled={busy} onChange={(e) => set('dateUseExif', e.target.checked)} />
              {t('fileOrganizer.useExifDate')}
            </label>
          </div>
        )}
      </div>

      <div className="org-box">
        <button type="button" className="org-group-toggle" aria-expanded={advanced} onClick={() => setAdvanced((v) => !v)} data-testid="org-advanced-toggle">
          <span className="org-chevron">{advanced ? '▾' : '▸'}</span>
          {t('fileOrganizer.advancedOptions')}
        </button>
        {advanced && (
          <div className="org-advanced" data-testid="org-advanced">
            <div className="org-row">
              <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.profiles')}</span>
              <select value="" disabled={busy} onChange={(e) => loadProfile(e.target.value)} data-testid="org-profile-load" aria-label={t('fileOrganizer.profileLoad')}>
                <option value="">{t('fileOrganizer.profileLoad')}</option>
                {profiles.map((p) => (
                  <option key={p.name} value={p.name}>
                    {p.name}
                  </option>
                ))}
              </select>
              <input
                type="text"
                value={profileName}
                disabled={busy}
                placeholder={t('fileOrganizer.profileNamePlaceholder')}
                onChange={(e) => setProfileName(e.target.value)}
                data-testid="org-profile-name"
              />
              <button type="button" className="btn" disabled={busy || trimmedName === ''} onClick={saveCurrent}>
                {t('fileOrganizer.profileSave')}
              </button>
              {profiles.some((p) => p.name === trimmedName) && (
                <button type="button" className="btn btn-danger" disabled={busy} onClick={deleteCurrent}>
                  {t('fileOrganizer.profileDelete')}
                </button>
              )}
            </div>
            <div className="org-row">
              <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.conflictStrategy')}</span>
              {CONFLICTS.map(([c, key]) => (
                <button
                  key={c}
                  type="button"
                  className={fields.conflictStrategy === c ? 'btn btn-primary' : 'btn'}
                  aria-pressed={fields.conflictStrategy === c}
                  disabled={busy}
                  onClick={() => set('conflictStrategy', c)}
                >
                  {t(key)}
                </button>
              ))}
            </div>
            <label className="org-check">
              <input type="checkbox" checked={fields.preserveStructure} disabled={busy} onChange={(e) => set('preserveStructure', e.target.checked)} />
              {t('fileOrganizer.preserveStructure')}
            </label>
            <div className="org-grid">
              <textarea rows={2} value={fields.excludeDirs} disabled={busy} placeholder={t('fileOrganizer.excludeDirsPlaceholder')} onChange={(e) => set('excludeDirs', e.target.value)} data-testid="org-exclude-dirs" />
              <textarea rows={2} value={fields.excludeExts} disabled={busy} placeholder={t('fileOrganizer.excludeExtsPlaceholder')} onChange={(e) => set('excludeExts', e.target.value)} data-testid="org-exclude-exts" />
              <label className="org-check">
                {t('fileOrganizer.minSizeMB')}
                <input type="number" min={0} className="org-number" value={fields.minSizeMB} disabled={busy} onChange={(e) => set('minSizeMB', e.target.value)} data-testid="org-min-size" />
              </label>
              <label className="org-check">
                {t('fileOrganizer.maxSizeMB')}
                <input type="number" min={0} className="org-number" value={fields.maxSizeMB} disabled={busy} onChange={(e) => set('maxSizeMB', e.target.value)} data-testid="org-max-size" />
              </label>
              <input type="text" value={fields.includeGlob} disabled={busy} placeholder={t('fileOrganizer.includeGlobPlaceholder')} onChange={(e) => set('includeGlob', e.target.value)} data-testid="org-glob" />
            </div>
            <div className="org-grid">
              <label className="org-stack">
                <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.customExtRules')}</span>
                <textarea rows={3} spellCheck={false} value={fields.customExtMap} disabled={busy} placeholder={t('fileOrganizer.customExtRulesPlaceholder')} onChange={(e) => set('customExtMap', e.target.value)} data-testid="org-custom-ext" />
              </label>
              <label className="org-stack">
                <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.customSizeRules')}</span>
                <textarea rows={3} spellCheck={false} value={fields.customSizeBuckets} disabled={busy} placeholder={t('fileOrganizer.customSizeRulesPlaceholder')} onChange={(e) => set('customSizeBuckets', e.target.value)} data-testid="org-custom-size" />
              </label>
            </div>
          </div>
        )}
      </div>

      <div>
        <button type="button" className="btn btn-primary" disabled={busy} onClick={scan} data-testid="org-scan">
          {scanning ? <span className="org-spinner" aria-hidden="true" /> : null}
          {scanning ? t('fileOrganizer.scanning') : t('fileOrganizer.scan')}
        </button>
      </div>

      {preview && (
        <div className="org-preview" data-testid="org-preview">
          <div className="org-preview-head">
            <span className="org-box-title">{t('fileOrganizer.previewTitle')}</span>
            <label className="org-check">
              <input type="checkbox" role="switch" checked={allTicked} disabled={busy || allPaths.length === 0} onChange={toggleAll} data-testid="org-select-all" />
              {allTicked ? t('fileOrganizer.deselectAll') : t('fileOrganizer.selectAll')}
            </label>
            <span data-testid="org-selected-count">{selection.size + t('fileOrganizer.selected')}</span>
            <span className="text-adaptive-muted" data-testid="org-total">
              {t('fileOrganizer.totalFiles', { count: preview.total_files })}
            </span>
          </div>
          {preview.has_truncated && (
            <div className="org-warning" data-testid="org-truncated">
              {t('fileOrganizer.truncatedWarning', { total: preview.scanned_files, shown: 200 })}
            </div>
          )}
          {preview.preview.length === 0 ? (
            <div className="text-adaptive-muted">{t('fileOrganizer.noFilesFound')}</div>
          ) : (
            preview.preview.map((c) => (
              <CategoryGroup
                key={c.category}
                category={c}
                label={labels.get(c.category) ?? c.category}
                selection={selection}
                disabled={busy}
                onToggleGroup={toggleGroup}
                onToggle={toggle}
                onOpen={openFile}
                onReveal={reveal}
                onDelete={askDelete}
              />
            ))
          )}
        </div>
      )}

      <div className="org-actions">
        <button
          type="button"
          className="btn btn-primary"
          disabled={busy || (preview !== null && preview.total_files === 0)}
          onClick={execute}
          data-testid="org-execute"
        >
          {selection.size > 0 ? t('fileOrganizer.executeSelected', { count: selection.size }) : t('fileOrganizer.execute')}
        </button>
        {showProgress && (
          <button type="button" className="btn btn-danger" onClick={stop} data-testid="org-stop">
            {t('fileOrganizer.stop')}
          </button>
        )}
      </div>
      {paths.length > 1 && (
        <div className="org-hint text-adaptive-muted" data-testid="org-first-only">
          {t('fileOrganizer.executeFirstOnly', { path: paths[0] })}
        </div>
      )}

      {showProgress && (
        <div className="org-progress" data-testid="org-progress">
          <div className="org-progress-line">
            <span data-testid="org-stage">{progress ? stageText(progress.stage, language) : t('fileOrganizer.executing')}</span>
            <span>{(progress?.processed_files ?? 0) + ' / ' + (progress?.total_files ?? 0)}</span>
            <span className="text-adaptive-muted">
              {formatSize(progress?.processed_bytes ?? 0) + ' / ' + formatSize(progress?.total_bytes ?? 0)}
            </span>
          </div>
          <div className="org-bar">
            <div className="org-bar-fill" style={{ width: percent(progress?.processed_files ?? 0, progress?.total_files ?? 0) + '%' }} />
          </div>
        </div>
      )}
      {background && (
        <div className="org-background text-adaptive-secondary" data-testid="org-background">
          {t('fileOrganizer.taskRunningInBackground') + ' ' + (progress?.processed_files ?? 0) + ' / ' + (progress?.total_files ?? 0)}
        </div>
      )}

      {report && (
        <div className="org-report" data-testid="org-report">
          <div className="org-report-title text-success">{'✓ ' + t('fileOrganizer.stage_done')}</div>
          <div data-testid="org-report-moved">{t('fileOrganizer.reportMoved', { count: report.moved })}</div>
          <div>{t('fileOrganizer.reportSkipped', { count: report.skipped })}</div>
          {(report.errors?.length ?? 0) > 0 && <div className="text-error">{t('fileOrganizer.reportErrors', { count: report.errors.length })}</div>}
          <div className="org-row">
            <span className="text-adaptive-muted">{t('fileOrganizer.reportOutputPath')}</span>
            <span className="org-mono" data-testid="org-report-output">
              {report.output_path}
            </span>
            <button type="button" className="btn" onClick={() => invoke('reveal_in_explorer', { path: report.output_path }).catch(() => {})}>
              {t('fileOrganizer.openOutputFolder')}
            </button>
            {report.undo_id && report.moved > 0 && (
              <button type="button" className="btn" disabled={undoing} onClick={undo} data-testid="org-undo">
                {undoing ? t('fileOrganizer.undoing') : t('fileOrganizer.undo')}
              </button>
            )}
          </div>
          {(report.errors ?? []).map((e, i) => (
            <div key={i} className="org-report-error text-error">
              {e}
            </div>
          ))}
        </div>
      )}

      {pending?.kind === 'create' && (
        <Dialog
          title={t('fileOrganizer.createDirTitle')}
          confirmLabel={t('fileOrganizer.createDirConfirm')}
          onCancel={() => setPending(null)}
          onConfirm={() => {
            setPending(null);
            continueExecute();
          }}
          testId="org-create-dialog"
        >
          <div className="org-mono">{pending.path}</div>
          <div className="text-adaptive-muted">{t('fileOrganizer.createDirDesc')}</div>
        </Dialog>
      )}
      {pending?.kind === 'exists' && (
        <Dialog
          title={t('fileOrganizer.folderExistsTitle')}
          confirmLabel={t('fileOrganizer.folderExistsUseTimestamp')}
          onCancel={() => setPending(null)}
          onConfirm={() => {
            setPending(null);
            run(true);
          }}
          testId="org-exists-dialog"
        >
          <div className="org-mono">{pending.path}</div>
          <div className="text-adaptive-muted">{t('fileOrganizer.folderExistsDesc')}</div>
        </Dialog>
      )}
      {pending?.kind === 'delete' && (
        <Dialog
          title={t('common.delete')}
          danger
          onCancel={() => setPending(null)}
          onConfirm={() => {
            const path = pending.path;
            setPending(null);
            deleteFile(path);
          }}
          testId="org-delete-dialog"
        >
          <div className="org-mono">{pending.path}</div>
          <DeletePolicyBadge />
        </Dialog>
      )}
    </div>
  );
}
