// The launcher view's calls to the back-end. Each handler reads the latest state and reports
// into the reducer; answers that arrive after the view left change nothing.

import { useCallback, useEffect, useRef, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { PendingConfirm } from '../../components/ConfirmDialog';
import type { ToastKind } from '../../components/Toasts';
import { k } from '../../i18n/keys';
import { invoke, openDialog, saveDialog } from '../../shell';
import { useAlive, useCommand } from '../../store/useCommand';
import { carriesEntry, REORDER_TYPE, type RowActions } from './EntryRow';
import {
  EMPTY_FORM,
  formFault,
  formFromEntry,
  formRequest,
  guessType,
  launchErrorText,
  moveEntry,
  nameKey,
  uniqueName,
  type LauncherAction,
  type LauncherEntry,
  type LauncherState,
} from './launcherModel';

const DROP_GUARD_MS = 200;
const TEST_NAME = '__test__';
const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];
const EXPORT_NAME = 'kestrav-launcher.json';

export function useLauncherActions(
  state: LauncherState,
  dispatch: (action: LauncherAction) => void,
  show: (text: string, kind: ToastKind) => void,
  confirm: (pending: PendingConfirm) => void,
) {
  const { t } = useTranslation();
  const mounted = useAlive();
  const latest = useRef(state);
  latest.current = state;
  const dropGuard = useRef(false);
  const listing = useCommand<unknown>('launcher_get_top', { initial: [], keepData: true });

  const load = useCallback(async () => {
    if (!mounted.current) return;
    const outcome = await listing.run();
    if (outcome.status === 'ok') dispatch({ type: 'loaded', entries: outcome.value });
    else if (outcome.status === 'error') dispatch({ type: 'loadFailed', error: String(outcome.error) });
  }, [dispatch, listing.run, mounted]);

  useEffect(() => {
    load();
  }, [load]);

  const launch = async (entry: LauncherEntry) => {
    dispatch({ type: 'launchStarted', id: entry.id });
    try {
      await invoke('launcher_launch', { request: { id: entry.id } });
      if (!mounted.current) return;
      dispatch({ type: 'launched', id: entry.id });
      show(t('quickLauncher.launchSuccess', { name: entry.name }), 'success');
    } catch (error) {
      if (!mounted.current) return;
      const text = launchErrorText(String(error), t);
      dispatch({ type: 'launchEnded', error: text });
      show(text, 'error');
    }
  };

  const batchLaunch = async () => {
    const { entries, selected } = latest.current;
    dispatch({ type: 'batchLaunch', running: true });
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
    if (mounted.current) dispatch({ type: 'batchLaunch', running: false });
  };

  const batchToggle = async (enabled: boolean) => {
    for (const id of latest.current.selected) await invoke('launcher_toggle', { id, enabled }).catch(() => {});
    if (!mounted.current) return;
    await load();
    show(t(enabled ? k('quickLauncher.batchStarted') : k('quickLauncher.batchStopped')), 'info');
  };

  const batchDelete = () => {
    const ids = [...latest.current.selected];
    confirm({
      message: t('quickLauncher.confirmBatchRemove', { count: ids.length }),
      action: async () => {
        dispatch({ type: 'batchDeleteStarted' });
        let removed: string[] | null = null;
        try {
          for (const id of ids) await invoke('launcher_remove', { id });
          removed = ids;
          if (mounted.current) show(t('quickLauncher.batchRemoved', { count: ids.length }), 'info');
        } catch (error) {
          show(String(error), 'error');
        } finally {
          if (mounted.current) dispatch({ type: 'batchDeleteEnded', removed });
        }
      },
    });
  };

  const row: RowActions = {
    launch,
    toggleSelected: (id) => dispatch({ type: 'selectionToggled', id }),
    toggleSchedule: async (entry) => {
      try {
        await invoke('launcher_toggle', { id: entry.id, enabled: !entry.enabled });
        if (mounted.current) dispatch({ type: 'toggled', id: entry.id, enabled: !entry.enabled });
      } catch (error) {
        show(String(error), 'error');
      }
    },
    reveal: (entry) => {
      invoke('reveal_in_explorer', { path: entry.path }).catch((error) => show(String(error), 'error'));
    },
    pin: async (entry) => {
      try {
        await invoke('launcher_pin', { request: { id: entry.id, pinned: !entry.pinned } });
        if (mounted.current) dispatch({ type: 'pinned', id: entry.id, pinned: !entry.pinned });
      } catch (error) {
        show(String(error), 'error');
      }
    },
    edit: (entry) => dispatch({ type: 'editorOpened', form: formFromEntry(entry), editingId: entry.id }),
    duplicate: (entry) =>
      dispatch({ type: 'editorOpened', form: { ...formFromEntry(entry), name: `${entry.name} ${t('quickLauncher.duplicateSuffix')}` }, editingId: null }),
    remove: (entry) =>
      confirm({
        message: t('quickLauncher.confirmRemove', { name: entry.name }),
        action: async () => {
          try {
            await invoke('launcher_remove', { id: entry.id });
            if (!mounted.current) return;
            dispatch({ type: 'removed', id: entry.id });
            show(t('quickLauncher.entryRemoved', { name: entry.name }), 'info');
          } catch (error) {
            show(String(error), 'error');
          }
        },
      }),
    dropOn: async (e: DragEvent, target: LauncherEntry) => {
      if (!carriesEntry(e)) return;
      e.preventDefault();
      e.stopPropagation();
      const moved = moveEntry(latest.current.entries, e.dataTransfer.getData(REORDER_TYPE), target.id);
      if (!moved) return;
      dispatch({ type: 'reordered', entries: moved });
      try {
        await invoke('launcher_reorder', { ids: moved.map((x) => x.id) });
      } catch (error) {
        show(String(error), 'error');
      }
      load();
    },
  };

  const save = async () => {
    const { editor, entries } = latest.current;
    const { form, editingId } = editor;
    const fault = formFault(form, entries, editingId);
    if (fault !== null) return dispatch({ type: 'editorFault', error: t(fault) });
    dispatch({ type: 'editorSaving' });
    const fields = formRequest(form);
    try {
      if (editingId) await invoke('launcher_update', { request: { id: editingId, ...fields } });
      else await invoke('launcher_add', { request: fields });
      if (!mounted.current) return;
      load();
      show(t(editingId ? k('quickLauncher.entryUpdated') : k('quickLauncher.entryAdded'), { name: fields.name }), 'success');
      dispatch({ type: 'editorSaved' });
    } catch (failure) {
      if (mounted.current) dispatch({ type: 'editorFault', error: String(failure) });
    }
  };

  // The test entry goes again whatever the launch gave, even when the view is gone: a
  // left-over one would refuse every later test run as a duplicate name. The run ends with its
  // answer; the removal goes on behind it, and the next run waits for it before it adds its own.
  const testCleanup = useRef<Promise<void>>(Promise.resolve());
  const testRun = async () => {
    const { form } = latest.current.editor;
    const request = { path: form.path.trim(), name: TEST_NAME, entry_type: 'command', run_as_admin: form.run_as_admin };
    await testCleanup.current;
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
        testCleanup.current = invoke('launcher_remove', { id }).then(
          () => {},
          (error) => show(`${t('quickLauncher.launchFailed')}: ${String(error)}`, 'error'),
        );
      }
    }
  };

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

  // Files dropped anywhere on the window become entries; the adds finish even after the view
  // has gone, the reload and the toasts only while it is there.
  const addDropped = async (paths: string[]) => {
    if (paths.length === 0 || dropGuard.current) return;
    dropGuard.current = true;
    setTimeout(() => (dropGuard.current = false), DROP_GUARD_MS);
    const { entries } = latest.current;
    const knownPaths = new Set(entries.map((e) => e.path));
    const knownNames = new Set(entries.map((e) => nameKey(e.name)));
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
  };

  return {
    loading: listing.loading,
    row,
    batchLaunch,
    batchToggle,
    batchDelete,
    save,
    testRun,
    exportEntries,
    importEntries,
    addDropped,
    add: () => dispatch({ type: 'editorOpened', form: EMPTY_FORM, editingId: null }),
  };
}
