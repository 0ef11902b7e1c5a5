import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import ConfirmDialog, { type PendingConfirm } from '../../components/ConfirmDialog';
import Pagination from '../../components/Pagination';
import { useDialogKeys } from '../../components/useDialogKeys';
import { invoke, onFileDrop, openDialog, type Unlisten } from '../../shell';
import {
  fromLink,
  groupFiles,
  lastComponent,
  nameTaken,
  PAGE_SIZES,
  ROOT_ID,
  sortFiles,
  totalWord,
  type FileRef,
  type LinkedDir,
  type Listing,
  type SortDir,
  type SortKey,
} from './vdirModel';
import './virtualdir.css';
import { k } from '../../i18n/keys';

const EMPTY: Listing = { dirs: [], files: [], linked_dirs: [] };
const DROP_GUARD_MS = 200;
const REFRESH_MS = 5000;
const FOCUS_GAP_MS = 1000;
const COPIED_MS = 1500;

interface Crumb {
  id: string;
  name: string;
}
interface LinkForm {
  path: string;
  recursive: boolean;
  preserve: boolean;
  filter: string;
  editing: LinkedDir | null;
  saving: boolean;
}
interface BrokenRef {
  id: string;
  vdir_id: string;
  real_path: string;
  name: string;
}

const EMPTY_LINK: LinkForm = { path: '', recursive: false, preserve: false, filter: '', editing: null, saving: false };

export default function VirtualDirView() {
  const { t } = useTranslation();
  const [crumbs, setCrumbs] = useState<Crumb[]>([]);
  const [listing, setListing] = useState<Listing>(EMPTY);
  const [loading, setLoading] = useState(false);
  const [alert, setAlert] = useState('');
  const [search, setSearch] = useState('');
  const deferred = useDeferredValue(search);
  const [results, setResults] = useState<FileRef[]>([]);
  const [searching, setSearching] = useState(false);
  const [sortKey, setSortKey] = useState<SortKey>('name');
  const [sortDir, setSortDir] = useState<SortDir>('asc');
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(10);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [highlight, setHighlight] = useState<string | null>(null);
  const [md5, setMd5] = useState<Record<string, { loading: boolean; value: string }>>({});
  const [copied, setCopied] = useState<string | null>(null);
  const [folderRename, setFolderRename] = useState<{ id: string; text: string } | null>(null);
  const [fileRename, setFileRename] = useState<{ id: string; text: string } | null>(null);
  const [newFolder, setNewFolder] = useState<{ name: string; error: string; creating: boolean } | null>(null);
  const [link, setLink] = useState<LinkForm | null>(null);
  const [pending, setPending] = useState<PendingConfirm | null>(null);
  const [printing, setPrinting] = useState<{ ref: FileRef; opening: boolean } | null>(null);
  const [broken, setBroken] = useState<BrokenRef[] | null>(null);
  const [validating, setValidating] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const dragCounter = useRef(0);
  const dropGuard = useRef(false);
  const mounted = useRef(true);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const loadSeq = useRef(0);
  const searchSeq = useRef(0);

  const current = crumbs.length > 0 ? crumbs[crumbs.length - 1].id : null;
  const target = current ?? ROOT_ID;
  const state = useRef({ current, listing, target });
  state.current = { current, listing, target };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  // A normal load shows its failure; a silent one (focus, timer, sort) never does.
  const load = useCallback(async (folder: string | null, silent = false) => {
    const seq = ++loadSeq.current;
    if (!silent) {
      setLoading(true);
      setAlert('');
    }
    try {
      const answer = await invoke<Listing>('vdir_list', { parentId: folder });
      if (!mounted.current || seq !== loadSeq.current) return;
      setListing({ dirs: answer?.dirs ?? [], files: answer?.files ?? [], linked_dirs: answer?.linked_dirs ?? [] });
    } catch (error) {
      if (!silent && mounted.current) setAlert(String(error));
    } finally {
      if (!silent && mounted.current) setLoading(false);
    }
  }, []);

  const reload = useCallback(() => load(state.current.current), [load]);

  useEffect(() => {
    load(null);
  }, [load]);

  const go = (next: Crumb[], clear = true) => {
    setCrumbs(next);
    setPage(1);
    setSelected(new Set());
    setHighlight(null);
    if (clear) {
      setBroken(null);
      setSearch('');
    }
    load(next.length > 0 ? next[next.length - 1].id : null);
  };

  // ---- automatic refresh ----
  const allowed =
    newFolder === null &&
    link === null &&
    pending === null &&
    printing === null &&
    folderRename === null &&
    fileRename === null &&
    search === '' &&
    listing.linked_dirs.length > 0;
  const allowedRef = useRef(allowed);
  allowedRef.current = allowed;

  useEffect(() => {
    let lastFocus = 0;
    const onFocus = () => {
      const now = Date.now();
      if (now - lastFocus < FOCUS_GAP_MS) return;
      lastFocus = now;
      load(state.current.current, true);
    };
    const timer = setInterval(() => {
      if (document.hasFocus() && allowedRef.current) load(state.current.current, true);
    }, REFRESH_MS);
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [load]);

  // ---- search: only the newest answer counts ----
  useEffect(() => {
    const query = deferred.toLowerCase();
    const seq = ++searchSeq.current;
    if (query === '') {
      setResults([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    invoke<FileRef[]>('vdir_search', { query, parentId: current })
      .then((list) => mounted.current && seq === searchSeq.current && setResults(Array.isArray(list) ? list : []))
      .catch(() => mounted.current && seq === searchSeq.current && setResults([]))
      .finally(() => mounted.current && seq === searchSeq.current && setSearching(false));
  }, [deferred, current]);

  // ---- adding files: picker and drop ----
  const addPaths = useCallback(
    async (paths: string[]) => {
      const { listing: now, target: into, current: folder } = state.current;
      const present = new Set(now.files.map((f) => f.real_path));
      let skipped = 0;
      for (const path of paths) {
        if (present.has(path)) {
          skipped++;
          continue;
        }
        await invoke('vdir_add_file', { request: { vdir_id: into, real_path: path } }).catch(() => {});
        present.add(path);
      }
      if (!mounted.current) return;
      // The reload clears the alert: the skipped count goes in after it.
      await load(folder);
      if (mounted.current && skipped > 0) setAlert(t('virtualDir.duplicateSkipped', { count: skipped }));
    },
    [load, t],
  );

  const addFiles = async () => {
    const chosen = await openDialog({ multiple: true }).catch(() => null);
    if (Array.isArray(chosen) && chosen.length > 0) addPaths(chosen);
  };

  const dropped = useRef(addPaths);
  dropped.current = addPaths;
  useEffect(() => {
    let active = true;
    let unlisten: Unlisten | null = null;
    onFileDrop((paths) => {
      dragCounter.current = 0;
      setDragOver(false);
      if (paths.length === 0 || dropGuard.current) return;
      dropGuard.current = true;
      setTimeout(() => (dropGuard.current = false), DROP_GUARD_MS);
      dropped.current(paths);
    })
      .then((fn) => {
        if (active) unlisten = fn;
        else fn();
      })
      .catch(() => {});
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  // Inside a folder an overlay; at the top level none, but the drop must still be allowed.
  const onDragEnter = () => {
    dragCounter.current++;
    if (current !== null) setDragOver(true);
  };
  const onDragLeave = () => {
    dragCounter.current = Math.max(0, dragCounter.current - 1);
    if (dragCounter.current === 0) setDragOver(false);
  };
  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    dragCounter.current = 0;
    setDragOver(false);
  };

  // ---- folders ----
  const createFolder = async () => {
    if (!newFolder) return;
    const name = newFolder.name.trim();
    if (name === '') return;
    if (nameTaken(name, listing.dirs)) {
      setNewFolder({ ...newFolder, error: t('virtualDir.nameAlreadyExists') });
      return;
    }
    setNewFolder({ ...newFolder, creating: true, error: '' });
    try {
      await invoke('vdir_create', { request: { name, parent_id: current } });
      if (!mounted.current) return;
      setNewFolder(null);
      reload();
    } catch (error) {
      if (mounted.current) setNewFolder((s) => s && { ...s, creating: false, error: String(error) });
    }
  };

  const finishFolderRename = async () => {
    const edit = folderRename;
    setFolderRename(null);
    if (!edit) return;
    const dir = listing.dirs.find((d) => d.id === edit.id);
    const name = edit.text.trim();
    if (name === '' || !dir || name === dir.name) return;
    try {
      await invoke('vdir_rename', { id: edit.id, name });
      reload();
    } catch (error) {
      setAlert(String(error));
    }
  };

  const deleteFolder = (id: string, name: string) =>
    setPending({
      message: t('virtualDir.confirmDelete', { name }),
      action: async () => {
        try {
          await invoke('vdir_delete', { request: { id } });
        } catch (error) {
          setAlert(String(error));
        }
        reload();
      },
    });

  // ---- linked folders ----
  const saveLink = async () => {
    if (!link || link.path.trim() === '') return;
    setLink({ ...link, saving: true });
    try {
      if (link.editing) await invoke('vdir_unlink_dir', { linkId: link.editing.id });
      await invoke('vdir_link_dir', {
        request: {
          vdir_id: target,
          real_dir_path: link.path.trim(),
          recursive: link.recursive,
          filter_glob: link.filter.trim(),
          preserve_structure: link.preserve,
        },
      });
      if (!mounted.current) return;
      setLink(null);
      reload();
    } catch (error) {
      if (!mounted.current) return;
      setAlert(String(error));
      setLink((s) => s && { ...s, saving: false });
    }
  };

  const unlink = (l: LinkedDir) =>
    setPending({
      message: t('virtualDir.confirmUnlink', { path: l.real_dir_path }),
      action: async () => {
        try {
          await invoke('vdir_unlink_dir', { linkId: l.id });
        } catch (error) {
          setAlert(String(error));
        }
        reload();
      },
    });

  // ---- files ----
  const call = (name: string, args: Record<string, unknown>) => invoke(name, args).catch((error) => setAlert(String(error)));

  const removeRef = async (id: string) => {
    try {
      await invoke('vdir_remove_file', { refId: id });
    } catch (error) {
      setAlert(String(error));
    }
    reload();
  };

  const computeMd5 = async (file: FileRef) => {
    setMd5((m) => ({ ...m, [file.id]: { loading: true, value: m[file.id]?.value ?? '' } }));
    let value: string;
    try {
      value = String(await invoke<string>('compute_file_md5', { path: file.real_path }));
    } catch (error) {
      value = `Error: ${String(error)}`;
    }
    if (mounted.current) setMd5((m) => ({ ...m, [file.id]: { loading: false, value } }));
  };

  const copy = (key: string, text: string) => {
    navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(key);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };

  const finishFileRename = async () => {
    const edit = fileRename;
    setFileRename(null);
    if (!edit) return;
    const file = [...listing.files, ...results].find((f) => f.id === edit.id);
    const name = edit.text.trim();
    if (name === '' || !file || name === file.name) return;
    try {
      const path = String(await invoke<string>('rename_real_file', { refId: edit.id, newName: name }));
      if (!mounted.current) return;
      const patch = (f: FileRef) => (f.id === edit.id ? { ...f, real_path: path, name: lastComponent(path) } : f);
      setListing((l) => ({ ...l, files: l.files.map(patch) }));
      setResults((r) => r.map(patch));
    } catch (error) {
      if (mounted.current) setAlert(String(error));
    }
  };

  const validate = async () => {
    setValidating(true);
    try {
      const list = await invoke<BrokenRef[]>('vdir_validate_refs', { parentId: current });
      if (mounted.current) setBroken(Array.isArray(list) ? list : []);
    } catch (error) {
      if (mounted.current) setAlert(String(error));
    } finally {
      if (mounted.current) setValidating(false);
    }
  };

  const removeAllBroken = () =>
    setPending({
      message: t('virtualDir.confirmRemoveAllBroken', { count: broken?.length ?? 0 }),
      action: async () => {
        for (const ref of broken ?? []) await invoke('vdir_remove_file', { refId: ref.id }).catch(() => {});
        if (!mounted.current) return;
        setBroken([]);
        reload();
      },
    });

  const removeBroken = async (ref: BrokenRef) => {
    try {
      await invoke('vdir_remove_file', { refId: ref.id });
      setBroken((list) => list && list.filter((r) => r.id !== ref.id));
    } catch (error) {
      setAlert(String(error));
    }
    reload();
  };

  // ---- derived lists ----
  const searchActive = search !== '';
  const shownFiles = searchActive ? results : listing.files;
  const needle = search.toLowerCase();
  const shownDirs = searchActive ? listing.dirs.filter((d) => d.name.toLowerCase().includes(needle)) : listing.dirs;
  const sorted = useMemo(() => sortFiles(shownFiles, sortKey, sortDir), [shownFiles, sortKey, sortDir]);
  const pageFiles = sorted.slice((page - 1) * pageSize, page * pageSize);
  const links = listing.linked_dirs;
  const selectedFiles = listing.files.filter((f) => selected.has(f.id));
  const removable = selectedFiles.filter((f) => !fromLink(f, links));
  const allSelected = listing.files.length > 0 && listing.files.every((f) => selected.has(f.id));

  const changeSort = (key: SortKey) => {
    if (key === sortKey) setSortDir((d) => (d === 'asc' ? 'desc' : 'asc'));
    else {
      setSortKey(key);
      setSortDir('asc');
    }
    setPage(1);
    if (links.length > 0 && !searchActive) load(current, true);
  };

  const confirmPrint = async () => {
    if (!printing || printing.opening) return;
    setPrinting({ ...printing, opening: true });
    try {
      await invoke('open_path', { path: printing.ref.real_path });
      if (mounted.current) setPrinting(null);
    } catch (error) {
      console.error('print', error);
      if (mounted.current) setPrinting((p) => p && { ...p, opening: false });
    }
  };
  useDialogKeys(printing !== null, () => setPrinting(null), confirmPrint, !printing?.opening);

  const fileRow = (file: FileRef) => {
    const linked = fromLink(file, links);
    const hash = md5[file.id];
    return (
      <div key={file.id} data-testid="vd-file" data-path={file.real_path}>
        <div
          className={['vd-file', highlight === file.id ? 'vd-highlight' : '', file.is_valid ? '' : 'vd-invalid'].join(' ')}
          title={file.is_valid ? t('virtualDir.doubleClickToOpen') : t('virtualDir.invalidPath')}
          onClick={() => setHighlight((h) => (h === file.id ? null : file.id))}
          onDoubleClick={() => file.is_valid && call('open_path', { path: file.real_path })}
        >
          <input
            type="checkbox"
            aria-label={t('virtualDir.ariaSelectItem', { name: file.name })}
            checked={selected.has(file.id)}
            onClick={(e) => e.stopPropagation()}
            onChange={() =>
              setSelected((s) => {
                const out = new Set(s);
                if (out.has(file.id)) out.delete(file.id);
                else out.add(file.id);
                return out;
              })
            }
          />
          <span className="emoji">{file.is_valid ? '📄' : '⚠️'}</span>
          <div className="vd-file-text">
            {fileRename?.id === file.id ? (
              <input
                autoFocus
                aria-label={t('virtualDir.ariaNewFileName')}
                value={fileRename.text}
                onClick={(e) => e.stopPropagation()}
                onChange={(e) => setFileRename({ id: file.id, text: e.target.value })}
                onBlur={finishFileRename}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') finishFileRename();
                  if (e.key === 'Escape') setFileRename(null);
                }}
              />
            ) : (
              <div className="vd-file-name">{file.name}</div>
            )}
            <div className="vd-file-path vd-mono text-adaptive-muted">{file.real_path}</div>
          </div>
          <div className="vd-buttons" onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
            {file.is_valid && (
              <>
                <button type="button" className="btn-icon" onClick={() => call('open_path', { path: file.real_path })}>
                  {t('common.open')}
                </button>
                <button type="button" className="btn-icon" onClick={() => setPrinting({ ref: file, opening: false })}>
                  {t('common.print')}
                </button>
                <button type="button" className="btn-icon" onClick={() => call('reveal_in_explorer', { path: file.real_path })}>
                  {t('common.folder')}
                </button>
                <button type="button" className="btn-icon" onClick={() => call('show_file_properties', { path: file.real_path })}>
                  {t('common.properties')}
                </button>
                <button type="button" className="btn-icon" title={t('virtualDir.computeMd5')} onClick={() => computeMd5(file)}>
                  {hash?.loading ? <span className="vd-spinner" /> : 'MD5'}
                </button>
                <button type="button" className="btn-icon" title={t('virtualDir.copyPath')} onClick={() => copy(`path:${file.id}`, file.real_path)}>
                  {copied === `path:${file.id}` ? '✓' : t('common.copy')}
                </button>
                <button
                  type="button"
                  className="btn-icon"
                  title={t('virtualDir.renameFileTooltip')}
                  onClick={() => setFileRename({ id: file.id, text: file.name })}
                >
                  {t('common.rename')}
                </button>
              </>
            )}
            {!linked && (
              <button type="button" className="btn-icon" onClick={() => removeRef(file.id)}>
                {t('common.remove')}
              </button>
            )}
          </div>
        </div>
        {hash && !hash.loading && hash.value !== '' && (
          <button
            type="button"
            className="vd-md5 vd-mono"
            data-testid="vd-md5"
            title={t('virtualDir.copyMd5', { defaultValue: 'Copy MD5' })}
            onClick={() => copy(`md5:${file.id}`, hash.value)}
          >
            {hash.value} {copied === `md5:${file.id}` ? '✓' : ''}
          </button>
        )}
      </div>
    );
  };

  const fileList = () => {
    if (links.length === 0) return pageFiles.map(fileRow);
    const { groups, manual } = groupFiles(pageFiles, links);
    return (
      <>
        {groups.map(({ link: l, files }) => (
          <div key={l.id} className="vd-group" data-testid="vd-link-group" data-link={l.real_dir_path}>
            <div className="vd-group-head">
              🔗 <b>{lastComponent(l.real_dir_path)}</b> <span className="vd-mono text-adaptive-muted">{l.real_dir_path}</span>
              {l.recursive && ' ↻'} {l.filter_glob && <span className="vd-badge">{l.filter_glob}</span>} ({files.length})
            </div>
            {files.map(fileRow)}
          </div>
        ))}
        {manual.length > 0 && (
          <div className="vd-group" data-testid="vd-manual-group">
            <div className="vd-group-head">
              📎 {t('virtualDir.manualFiles')} ({manual.length})
            </div>
            {manual.map(fileRow)}
          </div>
        )}
      </>
    );
  };

  const parentName = crumbs.length >= 2 ? crumbs[crumbs.length - 2].name : t('virtualDir.root');

  return (
    <div
      className={dragOver ? 'virtualdir vd-dragging' : 'virtualdir'}
      data-testid="virtualdir"
      onDragEnter={onDragEnter}
      onDragLeave={onDragLeave}
      onDragOver={onDragOver}
      onDrop={onDrop}
    >
      <div className="vd-header">
        <h1 className="vd-title">{t('virtualDir.title')}</h1>
        <div className="vd-tools">
          <button type="button" className="btn" onClick={() => reload()}>
            {loading ? '⏳' : '🔄'} {t('virtualDir.refresh')}
          </button>
          <button type="button" className="btn" onClick={() => setNewFolder({ name: '', error: '', creating: false })}>
            ＋ {t('virtualDir.newFolder')}
          </button>
          <button type="button" className="btn" onClick={addFiles}>
            ➕ {t('virtualDir.addFiles')}
          </button>
          <button type="button" className="btn" onClick={() => setLink({ ...EMPTY_LINK })}>
            🔗 {t('virtualDir.linkDir')}
          </button>
          <button type="button" className="btn" disabled={validating} onClick={validate}>
            {validating ? '...' : t('virtualDir.validateRefs')}
          </button>
        </div>
      </div>

      <div className="vd-crumbs" data-testid="vd-crumbs">
        {current !== null && (
          <button type="button" className="btn-icon" title={parentName} onClick={() => go(crumbs.slice(0, -1))}>
            ← {t('virtualDir.back')}
          </button>
        )}
        {current === null ? (
          <span>🏠 {t('virtualDir.root')}</span>
        ) : (
          <button type="button" className="vd-crumb" onClick={() => go([])}>
            🏠 {t('virtualDir.root')}
          </button>
        )}
        {crumbs.map((c, i) => (
          <span key={c.id}>
            {' / '}
            {i === crumbs.length - 1 ? (
              <span>{c.name}</span>
            ) : (
              <button type="button" className="vd-crumb" onClick={() => go(crumbs.slice(0, i + 1), false)}>
                {c.name}
              </button>
            )}
          </span>
        ))}
        {current !== null && <span className="vd-hint text-adaptive-faint">{t('virtualDir.dragHint')}</span>}
      </div>

      {alert !== '' && (
        <div className="vd-alert" data-testid="vd-alert">
          <span>{alert}</span>
          <button type="button" className="btn-icon" aria-label={t('virtualDir.ariaDismiss')} onClick={() => setAlert('')}>
            ✕
          </button>
        </div>
      )}

      <div className="vd-search">
        <span className="emoji">🔍</span>
        <input aria-label={t('virtualDir.ariaSearch')} placeholder={t('virtualDir.searchPlaceholder')} value={search} onChange={(e) => {
          setSearch(e.target.value);
          setPage(1);
        }} />
        {searchActive && (
          <span className="text-adaptive-muted" data-testid="vd-search-line">
            {searching ? t('virtualDir.searching') : t('virtualDir.globalSearchFound', { count: results.length })}
          </span>
        )}
      </div>

      {broken !== null && (
        <div className="vd-broken" data-testid="vd-broken">
          {broken.length === 0 ? (
            <span>{t('virtualDir.noBrokenRefs')}</span>
          ) : (
            <>
              <div className="vd-row">
                <span>{t('virtualDir.brokenRefsFound', { count: broken.length })}</span>
                <button type="button" className="btn btn-danger" onClick={removeAllBroken}>
                  🗑️ {t('virtualDir.removeAllBrokenRefs', { count: broken.length })}
                </button>
              </div>
              {broken.map((ref) => (
                <div key={ref.id} className="vd-row vd-mono">
                  <span>{ref.real_path}</span>
                  <button type="button" className="btn-icon" onClick={() => removeBroken(ref)}>
                    {t('virtualDir.removeRef')}
                  </button>
                </div>
              ))}
            </>
          )}
        </div>
      )}

      {links.length > 0 && (
        <div className="vd-links" data-testid="vd-links">
          <div>
            🔗 {t('virtualDir.linkedDirs')} ({links.length})
          </div>
          {links.map((l) => (
            <div key={l.id} className="vd-row" data-testid="vd-link">
              <span className="vd-mono">{l.real_dir_path}</span>
              {l.recursive && <span className="vd-badge">{t('virtualDir.recursive').split(/\s+/)[0]}</span>}
              {l.preserve_structure && <span className="vd-badge">🗂</span>}
              {l.filter_glob && <span className="vd-badge">{l.filter_glob}</span>}
              <div className="vd-spacer" />
              <button
                type="button"
                className="btn-icon"
                onClick={() =>
                  setLink({ path: l.real_dir_path, recursive: l.recursive, preserve: l.preserve_structure, filter: l.filter_glob, editing: l, saving: false })
                }
              >
                {t('common.edit')}
              </button>
              <button type="button" className="btn-icon" onClick={() => invoke('open_path', { path: l.real_dir_path }).catch(() => {})}>
                {t('common.open')}
              </button>
              <button type="button" className="btn-icon" onClick={() => unlink(l)}>
                {t('common.remove')}
              </button>
            </div>
          ))}
        </div>
      )}

      {listing.files.length > 0 && (
        <div className="vd-row vd-selection">
          <label>
            <input
              type="checkbox"
              aria-label={t('virtualDir.ariaSelectAll')}
              checked={allSelected}
              onChange={() => setSelected(allSelected ? new Set() : new Set(listing.files.map((f) => f.id)))}
            />{' '}
            {t('diskGuard.selectAll')} ({listing.files.length})
          </label>
          {selected.size > 0 && <span>{t('virtualDir.selected', { count: selected.size })}</span>}
          <div className="vd-spacer" />
          <button
            type="button"
            className="btn"
            disabled={selected.size === 0}
            onClick={async () => {
              for (const f of selectedFiles.filter((x) => x.is_valid)) await invoke('open_path', { path: f.real_path }).catch(() => {});
            }}
          >
            ▶ {t('virtualDir.batchOpen')}
          </button>
          <button
            type="button"
            className="btn"
            disabled={selected.size === 0}
            onClick={() => selectedFiles.filter((x) => x.is_valid).forEach((f) => computeMd5(f))}
          >
            MD5 {t('virtualDir.batchMd5')}
          </button>
          <button
            type="button"
            className="btn btn-danger"
            disabled={removable.length === 0}
            onClick={() =>
              setPending({
                message: t('virtualDir.confirmRemoveSelected', { count: removable.length }),
                action: async () => {
                  for (const f of removable) await invoke('vdir_remove_file', { refId: f.id }).catch(() => {});
                  if (!mounted.current) return;
                  setSelected(new Set());
                  reload();
                },
              })
            }
          >
            🗑️ {t('quickLauncher.batchDelete')}
          </button>
        </div>
      )}

      {sorted.length > 0 && (
        <div className="vd-row vd-sort">
          <span>{t('common.sortBy')}</span>
          {(
            [
              ['name', k('virtualDir.sortName')],
              ['modified', k('virtualDir.sortModified')],
            ] as [SortKey, string][]
          ).map(([key, label]) => (
            <button key={key} type="button" className={sortKey === key ? 'btn btn-primary' : 'btn'} onClick={() => changeSort(key)}>
              {t(label)}
              {sortKey === key ? (sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
            </button>
          ))}
          <span className="text-adaptive-muted">
            {sorted.length} {totalWord(t('pagination.total', { count: '' }))}
            {links.length > 0 && ` · 🔗 ${links.length} ${links.length === 1 ? 'dir' : 'dirs'}`}
          </span>
        </div>
      )}

      <div className="vd-list">
        {loading ? (
          <div className="vd-empty">
            <span className="vd-spinner" /> {t('common.loading')}
          </div>
        ) : shownDirs.length === 0 && sorted.length === 0 ? (
          <div className="vd-empty text-adaptive-muted" data-testid="vd-empty">
            {searchActive ? t('virtualDir.noSearchResults') : t('virtualDir.noItems')}
            {!searchActive && current !== null && <div>{t('virtualDir.dragHint')}</div>}
          </div>
        ) : (
          <>
            {shownDirs.map((d) => (
              <div
                key={d.id}
                className="vd-dir"
                data-testid="vd-dir"
                data-name={d.name}
                onDoubleClick={() => folderRename === null && go([...crumbs, { id: d.id, name: d.name }])}
              >
                <span className="emoji">📁</span>
                {folderRename?.id === d.id ? (
                  <input
                    autoFocus
                    aria-label={t('virtualDir.ariaNewFolderName')}
                    value={folderRename.text}
                    onChange={(e) => setFolderRename({ id: d.id, text: e.target.value })}
                    onBlur={finishFolderRename}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') finishFolderRename();
                      if (e.key === 'Escape') setFolderRename(null);
                    }}
                  />
                ) : (
                  <button type="button" className="vd-dir-name" onClick={() => go([...crumbs, { id: d.id, name: d.name }])}>
                    {d.name}
                  </button>
                )}
                <div className="vd-spacer" />
                <button type="button" className="btn-icon" title={t('virtualDir.rename')} onClick={() => setFolderRename({ id: d.id, text: d.name })}>
                  {t('common.rename')}
                </button>
                <button type="button" className="btn-icon" onClick={() => deleteFolder(d.id, d.name)}>
                  {t('common.delete')}
                </button>
              </div>
            ))}
            {fileList()}
            {sorted.length > 0 && (
              <Pagination
                page={page}
                pageSize={pageSize}
                total={sorted.length}
                onPageChange={setPage}
                onPageSizeChange={(size) => {
                  setPageSize(size);
                  setPage(1);
                }}
                pageSizeOptions={PAGE_SIZES}
              />
            )}
          </>
        )}
      </div>

      {dragOver && current !== null && (
        <div className="vd-overlay" data-testid="vd-overlay">
          📂 {t('virtualDir.dropToAdd')}
        </div>
      )}

      {newFolder && (
        <NewFolderDialog
          state={newFolder}
          onChange={(name) => setNewFolder({ ...newFolder, name })}
          onCancel={() => setNewFolder(null)}
          onCreate={createFolder}
        />
      )}

      {link && (
        <div className="dialog-backdrop">
          <div className="dialog vd-link-panel" role="dialog" data-testid="vd-link-panel">
            <div className="dialog-title">{link.editing ? t('virtualDir.editLinkDir') : t('virtualDir.linkDir')}</div>
            <div className="text-adaptive-muted">{t('virtualDir.linkDirHint')}</div>
            <div className="vd-row">
              <input
                className="vd-grow vd-mono"
                aria-label={t('virtualDir.ariaFolderPath')}
                placeholder={t('virtualDir.linkDirPlaceholder')}
                value={link.path}
                onChange={(e) => setLink({ ...link, path: e.target.value })}
              />
              <button
                type="button"
                className="btn"
                onClick={async () => {
                  const dir = await openDialog({ directory: true, multiple: false }).catch(() => null);
                  if (typeof dir === 'string') setLink((s) => s && { ...s, path: dir });
                }}
              >
                {t('pathInput.browse')}
              </button>
            </div>
            <label className="vd-row">
              <input type="checkbox" aria-label={t('virtualDir.ariaRecursive')} checked={link.recursive} onChange={(e) => setLink({ ...link, recursive: e.target.checked })} />
              {t('virtualDir.recursive')}
            </label>
            {link.recursive && (
              <label className="vd-row">
                <input type="checkbox" aria-label={t('virtualDir.ariaPreserveStructure')} checked={link.preserve} onChange={(e) => setLink({ ...link, preserve: e.target.checked })} />
                {t('virtualDir.preserveStructure')}
              </label>
            )}
            <input aria-label={t('virtualDir.ariaFilter')} placeholder={t('virtualDir.filterGlob')} value={link.filter} onChange={(e) => setLink({ ...link, filter: e.target.value })} />
            <div className="dialog-buttons">
              <button type="button" className="btn" onClick={() => setLink(null)}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn btn-primary" disabled={link.saving || link.path.trim() === ''} onClick={saveLink}>
                {link.saving ? '...' : link.editing ? t('common.save') : t('virtualDir.linkDirConfirm')}
              </button>
            </div>
          </div>
        </div>
      )}

      {printing && (
        <div className="dialog-backdrop">
          <div className="dialog" role="dialog" data-testid="vd-print">
            <div className="dialog-title">{t('virtualDir.printTitle')}</div>
            <div>
              <b>{printing.ref.name}</b>
            </div>
            <div className="vd-mono">{printing.ref.real_path}</div>
            <div className="text-adaptive-muted">{t('virtualDir.printHint')}</div>
            <div className="dialog-buttons">
              <button type="button" className="btn" onClick={() => setPrinting(null)}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn btn-primary" disabled={printing.opening} onClick={confirmPrint}>
                🖨️ {printing.opening ? '...' : t('virtualDir.printConfirm')}
              </button>
            </div>
          </div>
        </div>
      )}

      <ConfirmDialog pending={pending} onClose={() => setPending(null)} />
    </div>
  );
}

function NewFolderDialog({
  state,
  onChange,
  onCancel,
  onCreate,
}: {
  state: { name: string; error: string; creating: boolean };
  onChange(name: string): void;
  onCancel(): void;
  onCreate(): void;
}) {
  const { t } = useTranslation();
  const enabled = !state.creating && state.name.trim() !== '';
  useDialogKeys(true, onCancel, onCreate, enabled);
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" data-testid="vd-new-folder">
        <div className="dialog-title">{t('virtualDir.folderName')}</div>
        <input autoFocus aria-label={t('virtualDir.ariaFolderName')} placeholder={t('virtualDir.folderNamePlaceholder')} value={state.name} onChange={(e) => onChange(e.target.value)} />
        {state.error && (
          <div className="text-error" data-testid="vd-new-folder-error">
            {state.error}
          </div>
        )}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={onCancel}>
            {t('virtualDir.cancel')}
          </button>
          <button type="button" className="btn btn-primary" disabled={!enabled} onClick={onCreate}>
            {state.creating ? '...' : t('virtualDir.create')}
          </button>
        </div>
      </div>
    </div>
  );
}
