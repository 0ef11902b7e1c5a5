import { useEffect, useReducer, useRef, useState, type DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import ConfirmDialog, { type PendingConfirm } from '../../components/ConfirmDialog';
import { List } from '../../components/ListRow';
import { ToastStack, useToasts } from '../../components/Toasts';
import { onFileDrop } from '../../shell';
import { holdSubscription } from '../../store/subscription';
import EntryEditor from './EntryEditor';
import EntryList from './EntryList';
import LauncherHeader from './LauncherHeader';
import LauncherInputs from './LauncherInputs';
import { INITIAL_STATE, launcherReducer } from './launcherModel';
import { useLauncherActions } from './useLauncherActions';
import './launcher.css';

// Sent by the frame after the global hotkey brought the launcher up.
const FOCUS_SEARCH_EVENT = 'kestrav:focus-launcher-search';

function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

export default function LauncherView() {
  const { t } = useTranslation();
  const { toasts, show } = useToasts();
  const [state, dispatch] = useReducer(launcherReducer, INITIAL_STATE);
  const [pending, setPending] = useState<PendingConfirm | null>(null);
  const actions = useLauncherActions(state, dispatch, show, setPending);
  const dragCounter = useRef(0);
  const searchField = useRef<HTMLInputElement>(null);
  const overlay = (shown: boolean) => dispatch({ type: 'overlaySet', shown });

  const dropHandler = useRef(actions.addDropped);
  dropHandler.current = actions.addDropped;
  useEffect(() => {
    const unsubscribe = holdSubscription(
      onFileDrop((paths) => {
        dispatch({ type: 'overlaySet', shown: false });
        dragCounter.current = 0;
        dropHandler.current(paths);
      }),
    );
    const focusSearch = () => {
      searchField.current?.focus();
      searchField.current?.select();
    };
    window.addEventListener(FOCUS_SEARCH_EVENT, focusSearch);
    return () => {
      unsubscribe();
      window.removeEventListener(FOCUS_SEARCH_EVENT, focusSearch);
    };
  }, []);

  // The file overlay: only drags that carry files.
  const dragEnter = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    dragCounter.current++;
    overlay(true);
  };
  const dragLeave = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    dragCounter.current = Math.max(0, dragCounter.current - 1);
    if (dragCounter.current === 0) overlay(false);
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
    overlay(false);
  };

  return (
    <div
      className={state.overlay ? 'ui-view launcher ql-dragging' : 'ui-view launcher'}
      data-testid="launcher"
      onDragEnter={dragEnter}
      onDragLeave={dragLeave}
      onDragOver={dragOver}
      onDrop={drop}
    >
      <LauncherHeader state={state} dispatch={dispatch} toast={show} onExport={actions.exportEntries} onImport={actions.importEntries} onAdd={actions.add} />
      <LauncherInputs
        state={state}
        dispatch={dispatch}
        searchField={searchField}
        onLaunch={actions.row.launch}
        onBatchLaunch={actions.batchLaunch}
        onBatchToggle={actions.batchToggle}
        onBatchDelete={actions.batchDelete}
      />
      <List loose className="ql-list">
        <EntryList state={state} loading={actions.loading} dispatch={dispatch} actions={actions.row} onAdd={actions.add} />
      </List>
      {state.overlay && (
        <div className="ql-overlay ui-drop-overlay" data-testid="ql-overlay">
          🚀 {t('quickLauncher.dropToAdd')}
        </div>
      )}
      <ToastStack toasts={toasts} />
      <ConfirmDialog pending={pending} onClose={() => setPending(null)} />
      <EntryEditor
        state={state.editor}
        onChange={(form) => dispatch({ type: 'editorChanged', form })}
        onToggleMaximized={() => dispatch({ type: 'editorMaximizeToggled' })}
        onClose={() => dispatch({ type: 'editorClosed' })}
        onSave={actions.save}
        onTestRun={actions.testRun}
      />
    </div>
  );
}
