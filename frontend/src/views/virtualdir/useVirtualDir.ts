// The virtual folder view's state and what its controls do: loading and refreshing the listing,
// the search, adding files (picker and drop), folders, linked folders and file references.

import { useCallback, useDeferredValue, useEffect, useReducer, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { PendingConfirm } from '../../components/ConfirmDialog';
import { invoke, openDialog } from '../../shell';
import { useAlive } from '../../store/useCommand';
import {
  currentFolder,
  failureText,
  INITIAL_STATE,
  nameTaken,
  refreshAllowed,
  ROOT_ID,
  vdirReducer,
  type BrokenRef,
  type Crumb,
  type FileRef,
  type LinkedDir,
  type Listing,
  type SortKey,
} from './vdirModel';
import { useAutoRefresh, useCopied, useFileDrop, useSearch } from './vdirHooks';


export function useVirtualDir() {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(vdirReducer, INITIAL_STATE);
  const [pending, setPending] = useState<PendingConfirm | null>(null);
  const { copied, copy } = useCopied();
  const deferred = useDeferredValue(state.search);
  const mounted = useAlive();
  const loadSeq = useRef(0);

  const current = currentFolder(state);
  const target = current ?? ROOT_ID;
  const { listing, crumbs } = state;
  const latest = useRef({ current, listing, target });
  latest.current = { current, listing, target };

  const alert = (text: string) => dispatch({ type: 'alert', text });
  const failed = (error: unknown) => alert(String(error));
  // Each action the user starts takes the alert of the one before away; nothing else does, so a
  // failure stays shown through the reload after it.
  const act = () => alert('');

  // A normal load shows its failure; a silent one (focus, timer, sort) never does.
  const load = useCallback(async (folder: string | null, silent = false) => {
    const seq = ++loadSeq.current;
    if (!silent) dispatch({ type: 'loadStart' });
    try {
      const answer = await invoke<Listing>('vdir_list', { parentId: folder });
      if (!mounted.current || seq !== loadSeq.current) return;
      dispatch({ type: 'listed', listing: answer });
    } catch (error) {
      if (!silent && mounted.current) dispatch({ type: 'alert', text: String(error) });
    } finally {
      if (!silent && mounted.current) dispatch({ type: 'loadEnd' });
    }
  }, []);

  const reload = useCallback(() => load(latest.current.current), [load]);
  const refresh = () => {
    act();
    return reload();
  };

  useEffect(() => {
    load(null);
  }, [load]);

  const go = (next: Crumb[], clear = true) => {
    act();
    dispatch({ type: 'go', crumbs: next, clear });
    load(next.length > 0 ? next[next.length - 1].id : null);
  };

  // ---- automatic refresh ----
  const allowedRef = useRef(false);
  allowedRef.current = refreshAllowed(state, pending !== null);

  useAutoRefresh(() => load(latest.current.current, true), allowedRef);

  useSearch(deferred, current, state.searchRound, dispatch);

  // ---- adding files: picker and drop ----
  const addPaths = useCallback(
    async (paths: string[]) => {
      act();
      const { listing: now, target: into, current: folder } = latest.current;
      const present = new Set(now.files.map((f) => f.real_path));
      let skipped = 0;
      const errors: string[] = [];
      for (const path of paths) {
        if (present.has(path)) {
          skipped++;
          continue;
        }
        await invoke('vdir_add_file', { request: { vdir_id: into, real_path: path } }).catch((error) => errors.push(String(error)));
        present.add(path);
      }
      if (!mounted.current) return;
      await load(folder);
      if (!mounted.current) return;
      if (skipped > 0) errors.push(t('virtualDir.duplicateSkipped', { count: skipped }));
      if (errors.length > 0) alert(failureText(errors));
    },
    [load, t],
  );

  const addFiles = async () => {
    const chosen = await openDialog({ multiple: true }).catch(() => null);
    if (Array.isArray(chosen) && chosen.length > 0) addPaths(chosen);
  };

  const { dragOver, drag } = useFileDrop(addPaths, current !== null);

  // ---- folders ----
  const createFolder = async () => {
    const form = state.newFolder;
    if (!form) return;
    const name = form.name.trim();
    if (name === '') return;
    if (nameTaken(name, listing.dirs)) {
      dispatch({ type: 'newFolderPatch', patch: { error: t('virtualDir.nameAlreadyExists') } });
      return;
    }
    dispatch({ type: 'newFolderPatch', patch: { creating: true, error: '' } });
    try {
      await invoke('vdir_create', { request: { name, parent_id: current } });
      if (!mounted.current) return;
      dispatch({ type: 'newFolder', form: null });
      reload();
    } catch (error) {
      if (mounted.current) dispatch({ type: 'newFolderPatch', patch: { creating: false, error: String(error) } });
    }
  };

  const finishFolderRename = async () => {
    const edit = state.folderRename;
    dispatch({ type: 'folderRename', edit: null });
    if (!edit) return;
    const dir = listing.dirs.find((d) => d.id === edit.id);
    const name = edit.text.trim();
    if (name === '' || !dir || name === dir.name) return;
    act();
    try {
      await invoke('vdir_rename', { id: edit.id, name });
      reload();
    } catch (error) {
      failed(error);
    }
  };

  // A confirmed call, then the listing again (and the search, whose hits it may have taken
  // away); its failure shows in the alert line.
  const confirmThen = (message: string, name: string, args: Record<string, unknown>) =>
    setPending({
      message,
      action: async () => {
        act();
        try {
          await invoke(name, args);
          if (mounted.current) dispatch({ type: 'changed' });
        } catch (error) {
          if (mounted.current) failed(error);
        }
        if (mounted.current) reload();
      },
    });

  const deleteFolder = (id: string, name: string) => confirmThen(t('virtualDir.confirmDelete', { name }), 'vdir_delete', { request: { id } });

  // ---- linked folders ----
  const saveLink = async () => {
    const link = state.link;
    if (!link || link.path.trim() === '') return;
    act();
    dispatch({ type: 'linkPatch', patch: { saving: true } });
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
      dispatch({ type: 'link', form: null });
      reload();
    } catch (error) {
      if (!mounted.current) return;
      failed(error);
      dispatch({ type: 'linkPatch', patch: { saving: false } });
    }
  };

  const unlink = (l: LinkedDir) => confirmThen(t('virtualDir.confirmUnlink', { path: l.real_dir_path }), 'vdir_unlink_dir', { linkId: l.id });

  // ---- files ----
  const call = (name: string, args: Record<string, unknown>) => {
    act();
    return invoke(name, args).catch((error) => mounted.current && failed(error));
  };

  // References removed one after the other: those removed leave every list the view shows at
  // once (during a search too), those that failed stay with their texts in the alert; then the
  // listing again.
  const removeIds = async (ids: string[]) => {
    act();
    const gone: string[] = [];
    const errors: string[] = [];
    for (const id of ids) {
      try {
        await invoke('vdir_remove_file', { refId: id });
        gone.push(id);
      } catch (error) {
        errors.push(String(error));
      }
    }
    if (!mounted.current) return;
    if (gone.length > 0) dispatch({ type: 'removed', ids: gone });
    if (errors.length > 0) alert(failureText(errors));
    reload();
  };

  const removeRef = (id: string) => removeIds([id]);

  // The ticked files opened one after the other; the texts of those that failed in the alert.
  const openAll = async (files: FileRef[]) => {
    act();
    const errors: string[] = [];
    for (const f of files) await invoke('open_path', { path: f.real_path }).catch((error) => errors.push(String(error)));
    if (mounted.current && errors.length > 0) alert(failureText(errors));
  };

  const computeMd5 = async (file: FileRef) => {
    dispatch({ type: 'md5Start', id: file.id });
    let value: string;
    try {
      value = String(await invoke<string>('compute_file_md5', { path: file.real_path }));
    } catch (error) {
      value = `Error: ${String(error)}`;
    }
    if (mounted.current) dispatch({ type: 'md5Done', id: file.id, value });
  };

  const finishFileRename = async () => {
    const edit = state.fileRename;
    dispatch({ type: 'fileRename', edit: null });
    if (!edit) return;
    const file = [...listing.files, ...state.results].find((f) => f.id === edit.id);
    const name = edit.text.trim();
    if (name === '' || !file || name === file.name) return;
    act();
    try {
      const path = String(await invoke<string>('rename_real_file', { refId: edit.id, newName: name }));
      if (mounted.current) dispatch({ type: 'fileRenamed', id: edit.id, path });
    } catch (error) {
      if (mounted.current) failed(error);
    }
  };

  const validate = async () => {
    act();
    dispatch({ type: 'validating', on: true });
    try {
      const list = await invoke<BrokenRef[]>('vdir_validate_refs', { parentId: current });
      if (mounted.current) dispatch({ type: 'broken', list: Array.isArray(list) ? list : [] });
    } catch (error) {
      if (mounted.current) failed(error);
    } finally {
      if (mounted.current) dispatch({ type: 'validating', on: false });
    }
  };

  const removeRefs = (message: string, ids: string[]) => setPending({ message, action: () => removeIds(ids) });

  const removeAllBroken = () =>
    removeRefs(
      t('virtualDir.confirmRemoveAllBroken', { count: state.broken?.length ?? 0 }),
      (state.broken ?? []).map((r) => r.id),
    );

  const removeSelected = (files: FileRef[]) =>
    removeRefs(
      t('virtualDir.confirmRemoveSelected', { count: files.length }),
      files.map((f) => f.id),
    );

  const removeBroken = (ref: BrokenRef) => removeIds([ref.id]);

  const changeSort = (key: SortKey) => {
    dispatch({ type: 'sort', key });
    if (listing.linked_dirs.length > 0 && state.search === '') load(current, true);
  };

  const confirmPrint = async () => {
    const printing = state.printing;
    if (!printing || printing.opening) return;
    act();
    dispatch({ type: 'printOpening', opening: true });
    try {
      await invoke('open_path', { path: printing.ref.real_path });
      if (mounted.current) dispatch({ type: 'printing', printing: null });
    } catch (error) {
      if (!mounted.current) return;
      failed(error);
      dispatch({ type: 'printOpening', opening: false });
    }
  };

  return {
    state,
    dispatch,
    current,
    crumbs,
    pending,
    setPending,
    dragOver,
    drag,
    copied,
    go,
    reload,
    refresh,
    addFiles,
    createFolder,
    finishFolderRename,
    deleteFolder,
    saveLink,
    unlink,
    call,
    removeRef,
    openAll,
    computeMd5,
    copy,
    finishFileRename,
    validate,
    removeAllBroken,
    removeSelected,
    removeBroken,
    changeSort,
    confirmPrint,
  };
}

export type VirtualDir = ReturnType<typeof useVirtualDir>;
