import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import ConfirmDialog, { type PendingConfirm } from '../../components/ConfirmDialog';
import EmptyState from '../../components/EmptyState';
import Pagination, { pageCount } from '../../components/Pagination';
import { ToastStack, useToasts } from '../../components/Toasts';
import { invoke, onFileDrop, openDialog, saveDialog, type Unlisten } from '../../shell';
import EntryEditor, { CLOSED_EDITOR, EMPTY_FORM, withGuess, type EditorState, type EntryForm } from './EntryEditor';
import HotkeyControl from './HotkeyControl';
import {
  entryIcon,
  filterEntries,
  groupEntries,
  guessType,
  intervalText,
  lastUsed,
  launchErrorText,
  moveEntry,
  nameKey,
  nextRunText,
  scheduleTimeText,
  sortPinned,
  TYPE_ICONS,
  uniqueName,
  UNTAGGED,
  type EntryType,
  type LauncherEntry,
} from './launcherModel';
import './launcher.css';
import { k } from '../../i18n/keys';

// Sent by the frame after the global hotkey brought the launcher up.
const FOCUS_SEARCH_EVENT = 'kestrav:focus-launcher-search';
const REORDER_TYPE = 'application/x-launcher-id';
const PAGE_SIZES = [10, 20, 50, 100];
const DROP_GUARD_MS = 200;
const TEST_NAME = '__test__';
const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];
const EXPORT_NAME = 'kestrav-launcher.json';

type GroupMode = 'none' | 'type' | 'tag';

const TYPE_LABELS: Record<EntryType, string> = {
  file: k('quickLauncher.typeFile'),
  program: k('quickLauncher.typeProgram'),
  command: k('quickLauncher.typeCommand'),
  url: k('quickLauncher.typeUrl'),
};

const hasSchedule = (e: LauncherEntry) => (e.schedule_secs ?? 0) > 0 || (e.schedule_time ?? '') !== '';

function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

function carriesEntry(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes(REORDER_TYPE);
}

function formFromEntry(entry: LauncherEntry): EntryForm {
  return {
    name: entry.name,
    path: entry.path,
    entry_type: entry.entry_type,
    run_as_admin: entry.run_as_admin,
    schedule_secs: entry.schedule_secs ?? 0,
    schedule_time: entry.schedule_time ?? '',
    tag: entry.tag ?? '',
  };
}

export default function LauncherView() {
  const { t } = useTranslation();
  const { toasts, show } = useToasts();
  const [entries, setEntries] = useState<LauncherEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [banner, setBanner] = useState('');
  const [launchingId, setLaunchingId] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingConfirm | null>(null);
  const [editor, setEditor] = useState<EditorState>(CLOSED_EDITOR);
  const [search, setSearch] = useState('');
  const [smart, setSmart] = useState('');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [batchLaunching, setBatchLaunching] = useState(false);
  const [batchDeleting, setBatchDeleting] = useState(false);
  const [groupMode, setGroupMode] = useState<GroupMode>('none');
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [usageSort, setUsageSort] = useState(false);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(10);
  const [overlay, setOverlay] = useState(false);
  const dragCounter = useRef(0);
  const dropGuard = useRef(false);
  const mounted = useRef(true);
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const searchField = useRef<HTMLInputElement>(null);

  const load = useCallback(async () => {
    if (!mounted.current) return;
    setLoading(true);
    try {
      const list = await invoke<LauncherEntry[]>('launcher_get_top');
      if (mounted.current) setEntries(Array.isArray(list) ? list : []);
    } catch (error) {
      if (mounted.current) setBanner(String(error));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    load();
    return () => {
      mounted.current = false;
    };
  }, [load]);

  // Files dropped anywhere on the window become entries; the adds finish even after the view
  // has gone, the reload and the toasts only while it is there.
  const handleDrop = useCallback(
    async (paths: string[]) => {
      setOverlay(false);
      dragCounter.current = 0;
      if (paths.length === 0 || dropGuard.current) return;
      dropGuard.current = true;
      setTimeout(() => (dropGuard.current = false), DROP_GUARD_MS);
      const knownPaths = new Set(entriesRef.current.map((e) => e.path));
      const knownNames = new Set(entriesRef.current.map((e) => nameKey(e.name)));
      let added = 0;
      let skipped = 0;
      for (const path of paths) {
        if (knownPaths.has(path)) {
          skipped++;
          continue;
        }
        const guess = guessType(path);
        const name = uniqueName(guess.name === '' ? path : guess.name, knownNames);
        try {
          await invoke('launcher_add', {
            request: { name, path, entry_type: guess.type, run_as_admin: false, schedule_secs: 0, schedule_time: '', tag: '' },
          });
          knownPaths.add(path);
          knownNames.add(nameKey(name));
          added++;
        } catch {
          // a refused drop entry is left out silently
        }
      }
      if (!mounted.current) return;
      if (added > 0) {
        load();
        show(t('quickLauncher.dragAdded', { count: added }), 'success');
      }
      if (skipped > 0) show(t('quickLauncher.dragSkipped', { count: skipped }), 'info');
    },
    [load, show, t],
  );
  const dropHandler = useRef(handleDrop);
  dropHandler.current = handleDrop;

  useEffect(() => {
    let active = true;
    let unlisten: Unlisten | null = null;
    onFileDrop((paths) => dropHandler.current(paths))
      .then((fn) => {
        if (active) unlisten = fn;
        else fn();
      })
      .catch(() => {});
    const focusSearch = () => {
      searchField.current?.focus();
      searchField.current?.select();
    };
    window.addEventListener(FOCUS_SEARCH_EVENT, focusSearch);
    return () => {
      active = false;
      unlisten?.();
      window.removeEventListener(FOCUS_SEARCH_EVENT, focusSearch);
    };
  }, []);

  const filtered = useMemo(() => filterEntries(entries, search, usageSort), [entries, search, usageSort]);
  const pages = pageCount(filtered.length, pageSize);
  const currentPage = Math.min(page, pages);
  const slice = filtered.slice((currentPage - 1) * pageSize, currentPage * pageSize);
  const canReorder = groupMode === 'none' && !usageSort && search.trim() === '';
  const pinnedCount = entries.filter((e) => e.pinned).length;

  const changeSearch = (text: string) => {
    setSearch(text);
    setPage(1);
    if (text.trim() !== '') setCollapsed(new Set());
  };

  // ---- launching ----

  const launch = async (entry: LauncherEntry) => {
    setLaunchingId(entry.id);
    setBanner('');
    try {
      await invoke('launcher_launch', { request: { id: entry.id } });
      if (!mounted.current) return;
      setEntries((list) => list.map((e) => (e.id === entry.id ? { ...e, use_count: (e.use_count ?? 0) + 1 } : e)));
      show(t('quickLauncher.launchSuccess', { name: entry.name }), 'success');
    } catch (error) {
      if (!mounted.current) return;
      const text = launchErrorText(String(error), t);
      setBanner(text);
      show(text, 'error');
    } finally {
      if (mounted.current) setLaunchingId(null);
    }
  };

  const batchLaunch = async () => {
    setBatchLaunching(true);
    let ok = 0;
    for (const entry of entries.filter((e) => selected.has(e.id) && e.is_valid)) {
      try {
        await invoke('launcher_launch', { request: { id: entry.id } });
        ok++;
      } catch (error) {
        show(`${entry.name}: ${String(error)}`, 'error');
      }
    }
    if (ok > 0) show(t('quickLauncher.batchLaunched', { count: ok }), 'success');
    if (mounted.current) setBatchLaunching(false);
  };

  // ---- row actions ----

  const pin = async (entry: LauncherEntry) => {
    try {
      await invoke('launcher_pin', { request: { id: entry.id, pinned: !entry.pinned } });
      if (mounted.current) setEntries((list) => sortPinned(list.map((e) => (e.id === entry.id ? { ...e, pinned: !entry.pinned } : e))));
    } catch (error) {
      show(String(error), 'error');
    }
  };

  const toggle = async (entry: LauncherEntry) => {
    try {
      await invoke('launcher_toggle', { id: entry.id, enabled: !entry.enabled });
      if (mounted.current) setEntries((list) => list.map((e) => (e.id === entry.id ? { ...e, enabled: !entry.enabled } : e)));
    } catch (error) {
      show(String(error), 'error');
    }
  };

  const reveal = (entry: LauncherEntry) => {
    invoke('reveal_in_explorer', { path: entry.path }).catch((error) => show(String(error), 'error'));
  };

  const remove = (entry: LauncherEntry) =>
    setPending({
      message: t('quickLauncher.confirmRemove', { name: entry.name }),
      action: async () => {
        try {
          await invoke('launcher_remove', { id: entry.id });
          if (!mounted.current) return;
          setEntries((list) => list.filter((e) => e.id !== entry.id));
          show(t('quickLauncher.entryRemoved', { name: entry.name }), 'info');
        } catch (error) {
          show(String(error), 'error');
        }
      },
    });

  const batchToggle = async (enabled: boolean) => {
    for (const id of selected) await invoke('launcher_toggle', { id, enabled }).catch(() => {});
    if (!mounted.current) return;
    await load();
    show(t(enabled ? k('quickLauncher.batchStarted') : k('quickLauncher.batchStopped')), 'info');
  };

  const batchDelete = () =>
    setPending({
      message: t('quickLauncher.confirmBatchRemove', { count: selected.size }),
      action: async () => {
        setBatchDeleting(true);
        const ids = [...selected];
        try {
          for (const id of ids) await invoke('launcher_remove', { id });
          if (!mounted.current) return;
          const gone = new Set(ids);
          setEntries((list) => list.filter((e) => !gone.has(e.id)));
          setSelected(new Set());
          show(t('quickLauncher.batchRemoved', { count: ids.length }), 'info');
        } catch (error) {
          show(String(error), 'error');
        } finally {
          if (mounted.current) setBatchDeleting(false);
        }
      },
    });

  // ---- reorder ----

  const dropOnRow = async (e: DragEvent, target: LauncherEntry) => {
    if (!carriesEntry(e)) return;
    e.preventDefault();
    e.stopPropagation();
    const moved = moveEntry(entries, e.dataTransfer.getData(REORDER_TYPE), target.id);
    if (!moved) return;
    setEntries(moved);
    try {
      await invoke('launcher_reorder', { ids: moved.map((x) => x.id) });
    } catch (error) {
      show(String(error), 'error');
    }
    load();
  };

  // ---- editor, test run, smart input ----

  const openEditor = (form: EntryForm, editingId: string | null) =>
    setEditor((s) => ({ ...s, open: true, editingId, form, error: '' }));

  const save = async () => {
    const { form, editingId } = editor;
    const name = form.name.trim();
    let error = '';
    if (name === '') error = t('quickLauncher.entryNameRequired', { defaultValue: 'Name is required' });
    else if (form.path.trim() === '') error = t('quickLauncher.entryPathRequired', { defaultValue: 'Path is required' });
    else if (entries.some((e) => e.id !== editingId && nameKey(e.name) === name.toLowerCase()))
      error = t('quickLauncher.nameAlreadyExists', { defaultValue: 'An entry with this name already exists' });
    if (error) {
      setEditor((s) => ({ ...s, error }));
      return;
    }
    setEditor((s) => ({ ...s, saving: true, error: '' }));
    const fields = {
      name,
      path: form.path.trim(),
      entry_type: form.entry_type,
      run_as_admin: form.run_as_admin,
      schedule_secs: form.schedule_secs,
      schedule_time: form.schedule_time,
      tag: form.tag.trim(),
    };
    try {
      if (editingId) await invoke('launcher_update', { request: { id: editingId, ...fields } });
      else await invoke('launcher_add', { request: fields });
      if (!mounted.current) return;
      load();
      show(t(editingId ? k('quickLauncher.entryUpdated') : k('quickLauncher.entryAdded'), { name }), 'success');
      setEditor(CLOSED_EDITOR);
    } catch (failure) {
      if (mounted.current) setEditor((s) => ({ ...s, saving: false, error: String(failure) }));
    }
  };

  // The test entry goes again whatever the launch gave, even when the view is gone: a
  // left-over one would refuse every later test run as a duplicate name.
  const testRun = async () => {
    const request = {
      path: editor.form.path.trim(),
      name: TEST_NAME,
      entry_type: 'command',
      run_as_admin: editor.form.run_as_admin,
    };
    let id: string | null = null;
    try {
      const added = await invoke<LauncherEntry>('launcher_add', { request });
      id = added.id;
      await invoke('launcher_launch', { request: { id } });
      show(t('quickLauncher.testSuccess'), 'success');
    } catch (error) {
      show(`${t('quickLauncher.launchFailed')}: ${String(error)}`, 'error');
    } finally {
      if (id !== null) {
        await invoke('launcher_remove', { id }).catch((error) =>
          show(`${t('quickLauncher.launchFailed')}: ${String(error)}`, 'error'),
        );
      }
    }
  };

  const smartInput = (text: string) => {
    setSmart('');
    if (text.trim() === '') return;
    setEditor((s) => ({
      ...s,
      form: withGuess(s.form, text.trim()),
      ...(s.open ? {} : { open: true, editingId: null, error: '' }),
    }));
  };

  const onSmartPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData('text');
    if (text.trim() === '') return;
    e.preventDefault();
    smartInput(text);
  };

  // ---- export, import ----

  const exportEntries = async () => {
    const path = await saveDialog({ defaultPath: EXPORT_NAME, filters: JSON_FILTER }).catch(() => null);
    if (!path) return;
    try {
      const count = await invoke<number>('launcher_export', { path });
      show(t('quickLauncher.exportDone', { count }), 'success');
    } catch (error) {
      show(String(error), 'error');
    }
  };

  const importEntries = async () => {
    const path = await openDialog({ multiple: false, filters: JSON_FILTER }).catch(() => null);
    if (typeof path !== 'string') return;
    try {
      const answer = await invoke<{ imported: number; skipped: number }>('launcher_import', { path });
      await load();
      show(t('quickLauncher.importResult', { imported: answer.imported, skipped: answer.skipped }), 'success');
    } catch (error) {
      show(String(error), 'error');
    }
  };

  // ---- the file overlay: only drags that carry files ----

  const dragEnter = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    dragCounter.current++;
    setOverlay(true);
  };
  const dragLeave = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    dragCounter.current = Math.max(0, dragCounter.current - 1);
    if (dragCounter.current === 0) setOverlay(false);
  };
  const dragOver = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };
  const drop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    dragCounter.current = 0;
    setOverlay(false);
  };

  const allSelected = filtered.length > 0 && filtered.every((e) => selected.has(e.id));
  const toggleAll = () => setSelected(allSelected ? new Set() : new Set(filtered.map((e) => e.id)));
  const toggleOne = (id: string) =>
    setSelected((s) => {
      const out = new Set(s);
      if (out.has(id)) out.delete(id);
      else out.add(id);
      return out;
    });

  const now = Date.now();
  const row = (entry: LauncherEntry, draggable: boolean) => {
    const used = lastUsed(entry.last_used, Math.floor(now / 1000));
    const next = entry.enabled ? nextRunText(entry.next_run, new Date(now)) : '';
    const secs = entry.schedule_secs ?? 0;
    const time = entry.schedule_time ?? '';
    const classes = ['ql-entry', selected.has(entry.id) ? 'ql-selected' : !entry.is_valid ? 'ql-invalid' : ''];
    return (
      <div
        key={entry.id}
        className={classes.join(' ')}
        data-testid="ql-entry"
        data-name={entry.name}
        onDragOver={(e) => {
          if (!carriesEntry(e)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
        }}
        onDrop={(e) => dropOnRow(e, entry)}
      >
        {draggable && (
          <span
            className="ql-handle"
            data-testid="ql-handle"
            title={t('quickLauncher.dragToReorder')}
            draggable
            onDragStart={(e) => {
              e.dataTransfer.setData(REORDER_TYPE, entry.id);
              e.dataTransfer.effectAllowed = 'move';
            }}
          >
            ⠿
          </span>
        )}
        <input type="checkbox" aria-label={t('quickLauncher.ariaSelectItem', { name: entry.name })} checked={selected.has(entry.id)} onChange={() => toggleOne(entry.id)} />
        <span className="ql-icon emoji" title={entry.entry_type}>
          {entryIcon(entry)}
        </span>
        <div
          className="ql-text"
          title={entry.is_valid ? t('quickLauncher.launchHint') : t('quickLauncher.invalidPath')}
          onDoubleClick={() => entry.is_valid && launchingId !== entry.id && launch(entry)}
        >
          <div className="ql-line1">
            <span className="ql-name">{entry.name}</span>
            {entry.pinned && <span className="ql-badge emoji">📌</span>}
            {entry.run_as_admin && <span className="ql-badge emoji">🛡️</span>}
            {(entry.tag ?? '') !== '' && <span className="ql-badge ql-tagbadge">🏷️ {entry.tag}</span>}
            {secs > 0 && <span className="ql-badge" data-testid="ql-interval">⏰ {intervalText(secs)}</span>}
            {time !== '' && secs === 0 && <span className="ql-badge" data-testid="ql-time">🕐 {scheduleTimeText(time)}</span>}
            {hasSchedule(entry) && entry.enabled && (
              <span className="ql-badge ql-watching">
                <span className="ql-dot" /> {t('ruleEngine.watching')}
              </span>
            )}
            {next !== '' && (
              <span className="ql-badge" title={t('quickLauncher.nextRun')}>
                ⏭ {next}
              </span>
            )}
            {!entry.is_valid && <span className="ql-badge text-error">{t('quickLauncher.invalidPath')}</span>}
          </div>
          <div className="ql-line2 ql-mono text-adaptive-muted">
            <span className="ql-path">{entry.path}</span>
            {entry.use_count > 0 && (
              <span className="ql-used" data-testid="ql-used">
                {t('quickLauncher.usedTimes', { count: entry.use_count })}
                {used ? ` · ${t(used.key, { count: used.count })}` : ''}
              </span>
            )}
          </div>
        </div>
        <div className="ql-actions">
          {hasSchedule(entry) && (
            <button
              type="button"
              role="switch"
              aria-checked={entry.enabled}
              aria-label={t('quickLauncher.ariaSchedule')}
              className={entry.enabled ? 'switch on' : 'switch'}
              title={entry.enabled ? t('quickLauncher.stopSchedule') : t('quickLauncher.startSchedule')}
              onClick={() => toggle(entry)}
            >
              <span className="switch-knob" />
            </button>
          )}
          {(entry.entry_type === 'file' || entry.entry_type === 'program') && (
            <button type="button" className="btn-icon" title={t('quickLauncher.openFolder')} onClick={() => reveal(entry)}>
              📂 {t('common.folder')}
            </button>
          )}
          <button
            type="button"
            className={entry.pinned ? 'btn-icon ql-on' : 'btn-icon'}
            title={entry.pinned ? t('quickLauncher.unpin') : t('quickLauncher.pin')}
            onClick={() => pin(entry)}
          >
            📌 {entry.pinned ? t('common.unpin') : t('common.pin')}
          </button>
          <button type="button" className="btn-icon" title={t('quickLauncher.editEntry')} onClick={() => openEditor(formFromEntry(entry), entry.id)}>
            ✏️ {t('common.edit')}
          </button>
          <button
            type="button"
            className="btn-icon"
            title={t('quickLauncher.duplicate')}
            onClick={() => openEditor({ ...formFromEntry(entry), name: `${entry.name} ${t('quickLauncher.duplicateSuffix')}` }, null)}
          >
            📋 {t('common.duplicate')}
          </button>
          <button type="button" className="btn-icon" title={t('quickLauncher.remove')} onClick={() => remove(entry)}>
            🗑️ {t('common.remove')}
          </button>
          <button
            type="button"
            className="btn-icon"
            title={t('quickLauncher.launch')}
            disabled={launchingId === entry.id || !entry.is_valid}
            onClick={() => launch(entry)}
          >
            {launchingId === entry.id ? <span className="ql-spinner" /> : '⏵'} {t('common.launch')}
          </button>
        </div>
      </div>
    );
  };

  const groupLabel = (key: string) => {
    if (groupMode === 'type') {
      const known = TYPE_LABELS[key as EntryType];
      return known ? `${TYPE_ICONS[key as EntryType]} ${t(known)}` : key;
    }
    return key === UNTAGGED ? `🏷️ ${t('quickLauncher.groupNone')}` : `🏷️ ${key}`;
  };

  const list = () => {
    if (loading && entries.length === 0) {
      return (
        <div className="ql-loading">
          <span className="ql-spinner" /> {t('common.loading')}
        </div>
      );
    }
    if (entries.length === 0) {
      return (
        <EmptyState icon="🚀" title={t('quickLauncher.noEntries')}>
          <button type="button" className="btn btn-primary" onClick={() => openEditor(EMPTY_FORM, null)}>
            ＋ {t('quickLauncher.addEntry')}
          </button>
        </EmptyState>
      );
    }
    if (filtered.length === 0) return <div className="ql-none text-adaptive-muted">{t('quickLauncher.noSearchResults')}</div>;
    return (
      <>
        {groupMode === 'none'
          ? slice.map((e) => row(e, canReorder))
          : groupEntries(slice, groupMode).map((group) => {
              const shut = collapsed.has(group.key);
              return (
                <div key={group.key} className="ql-group" data-testid="ql-group">
                  <button
                    type="button"
                    className="ql-group-head"
                    onClick={() =>
                      setCollapsed((s) => {
                        const out = new Set(s);
                        if (out.has(group.key)) out.delete(group.key);
                        else out.add(group.key);
                        return out;
                      })
                    }
                  >
                    {shut ? '▶' : '▼'} {groupLabel(group.key)} ({group.entries.length})
                  </button>
                  {!shut && group.entries.map((e) => row(e, false))}
                </div>
              );
            })}
        <Pagination
          page={currentPage}
          pageSize={pageSize}
          total={filtered.length}
          onPageChange={setPage}
          onPageSizeChange={(size) => {
            setPageSize(size);
            setPage(1);
          }}
          pageSizeOptions={PAGE_SIZES}
        />
      </>
    );
  };

  return (
    <div
      className={overlay ? 'launcher ql-dragging' : 'launcher'}
      data-testid="launcher"
      onDragEnter={dragEnter}
      onDragLeave={dragLeave}
      onDragOver={dragOver}
      onDrop={drop}
    >
      <div className="ql-header">
        <div>
          <h1 className="ql-title">{t('quickLauncher.title')}</h1>
          <div className="ql-subtitle text-adaptive-muted" data-testid="ql-subtitle">
            {t('quickLauncher.pinned', { count: pinnedCount })} · {t('pagination.total', { count: entries.length })}
          </div>
        </div>
        <div className="ql-tools">
          <div className="ql-switch3">
            {(
              [
                ['none', k('quickLauncher.groupNone')],
                ['type', k('quickLauncher.groupByType')],
                ['tag', k('quickLauncher.groupByTag')],
              ] as [GroupMode, string][]
            ).map(([mode, key]) => (
              <button key={mode} type="button" className={groupMode === mode ? 'btn btn-primary' : 'btn'} onClick={() => setGroupMode(mode)}>
                {t(key)}
              </button>
            ))}
          </div>
          <button
            type="button"
            className={usageSort ? 'btn btn-primary emoji' : 'btn emoji'}
            aria-pressed={usageSort}
            title={t('quickLauncher.sortByUsage')}
            onClick={() => {
              setUsageSort((v) => !v);
              setPage(1);
            }}
          >
            🔥
          </button>
          <HotkeyControl toast={show} />
          <button type="button" className="btn emoji" title={t('quickLauncher.export')} onClick={exportEntries}>
            ⬆
          </button>
          <button type="button" className="btn emoji" title={t('quickLauncher.import')} onClick={importEntries}>
            ⬇
          </button>
          <button type="button" className="btn btn-primary" onClick={() => openEditor(EMPTY_FORM, null)}>
            ＋ {t('quickLauncher.addEntry')}
          </button>
        </div>
      </div>

      {banner !== '' && (
        <div className="ql-banner" data-testid="ql-banner">
          <span>{banner}</span>
          <button type="button" className="btn-icon" aria-label={t('quickLauncher.ariaClearError')} onClick={() => setBanner('')}>
            ✕
          </button>
        </div>
      )}

      <div className="ql-inputs">
        <div className="ql-field">
          <span className="emoji">🔍</span>
          <input
            ref={searchField}
            aria-label={t('quickLauncher.ariaSearch')}
            placeholder={t('quickLauncher.searchPlaceholder')}
            value={search}
            onChange={(e) => changeSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              const first = filtered.find((x) => x.is_valid);
              if (first) launch(first);
            }}
          />
          {search !== '' && (
            <button type="button" className="btn-icon" aria-label={t('quickLauncher.ariaClearSearch')} onClick={() => changeSearch('')}>
              ✕
            </button>
          )}
        </div>
        <div className="ql-field">
          <span className="emoji">⚡</span>
          <input
            aria-label={t('quickLauncher.ariaSmartInput')}
            placeholder={t('quickLauncher.smartInputPlaceholder')}
            value={smart}
            onChange={(e) => setSmart(e.target.value)}
            onPaste={onSmartPaste}
            onKeyDown={(e) => e.key === 'Enter' && smartInput(smart)}
          />
          <span className="ql-hint text-adaptive-faint">↵ {t('quickLauncher.smartInputHint')}</span>
        </div>
      </div>

      <div className="ql-selection">
        <label>
          <input type="checkbox" aria-label={t('quickLauncher.ariaSelectAll')} checked={allSelected} onChange={toggleAll} /> {t('ruleEngine.selectAll')} (
          {filtered.length})
        </label>
        {selected.size > 0 && <span data-testid="ql-selected">{t('quickLauncher.selectedCount', { count: selected.size })}</span>}
        <div className="ql-spacer" />
        <button type="button" className="btn" disabled={selected.size === 0 || batchLaunching} onClick={batchLaunch}>
          ▶ {batchLaunching ? '...' : t('quickLauncher.batchLaunch')}
        </button>
        <button type="button" className="btn" disabled={selected.size === 0} onClick={() => batchToggle(true)}>
          {t('quickLauncher.batchStart')}
        </button>
        <button type="button" className="btn" disabled={selected.size === 0} onClick={() => batchToggle(false)}>
          {t('quickLauncher.batchStop')}
        </button>
        <button type="button" className="btn btn-danger" disabled={selected.size === 0 || batchDeleting} onClick={batchDelete}>
          {batchDeleting ? '...' : t('quickLauncher.batchDelete')}
        </button>
      </div>

      <div className="ql-list">{list()}</div>

      {overlay && (
        <div className="ql-overlay" data-testid="ql-overlay">
          🚀 {t('quickLauncher.dropToAdd')}
        </div>
      )}
      <ToastStack toasts={toasts} />
      <ConfirmDialog pending={pending} onClose={() => setPending(null)} />
      <EntryEditor
        state={editor}
        onChange={(form) => setEditor((s) => ({ ...s, form }))}
        onToggleMaximized={() => setEditor((s) => ({ ...s, maximized: !s.maximized }))}
        onClose={() => setEditor((s) => ({ ...s, open: false }))}
        onSave={save}
        onTestRun={testRun}
      />
    </div>
  );
}
