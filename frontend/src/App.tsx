import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import EmptyState from './components/EmptyState';
import ErrorBoundary from './frame/ErrorBoundary';
import Sidebar from './frame/Sidebar';
import TaskGuard from './frame/TaskGuard';
import TitleBar from './frame/TitleBar';
import { useMaximized } from './frame/useMaximized';
import { useZoom } from './frame/zoom';
import { selectStartupLanguage } from './i18n';
import { invoke, listen, onFileDrop } from './shell';
import { holdSubscription } from './store/subscription';
import { useAppStore } from './store/appStore';
import { DEFAULT_VIEW, isViewId, VIEW_COMPONENTS, VIEWS, type ViewId } from './views/registry';

// Sent by the frame after the global hotkey brought the launcher up.
export const FOCUS_LAUNCHER_SEARCH = 'kestrav:focus-launcher-search';
const HOTKEY_EVENT = 'global-hotkey:launcher';
const FOCUS_DELAY_MS = 120;

function ActiveView({ id }: { id: ViewId }) {
  const { t } = useTranslation();
  const View = VIEW_COMPONENTS[id];
  if (View) return <View />;
  const entry = VIEWS.find((v) => v.id === id);
  return <EmptyState icon={entry?.icon} title={entry ? t(entry.labelKey) : id} />;
}

export default function App() {
  const [active, setActive] = useState<ViewId>(DEFAULT_VIEW);
  const [pending, setPending] = useState<ViewId | null>(null);
  const [ready, setReady] = useState(false);
  const maximized = useMaximized();
  const runningTasks = useAppStore((s) => s.runningTasks);
  const lastStored = useRef<ViewId | null>(null);
  useZoom();

  useEffect(() => {
    let mounted = true;
    const store = useAppStore.getState();
    store.initListeners().catch((error) => console.error('progress listeners', error));
    store.loadThemePrefs();
    selectStartupLanguage();
    invoke<string | null>('get_last_view')
      .then((view) => {
        if (mounted && view && view !== DEFAULT_VIEW && isViewId(view)) setActive(view);
      })
      .catch(() => {})
      .finally(() => mounted && setReady(true));
    return () => {
      mounted = false;
      useAppStore.getState().destroyListeners();
    };
  }, []);

  // The active view is stored whenever it changes once the last one has been read.
  useEffect(() => {
    if (!ready || lastStored.current === active) return;
    lastStored.current = active;
    invoke('set_last_view', { view: active }).catch(() => {});
  }, [ready, active]);

  // The global hotkey brings the launcher up, past the task guard, and focuses its search.
  useEffect(() => {
    let focusTimer: ReturnType<typeof setTimeout> | null = null;
    const unsubscribe = holdSubscription(
      listen(HOTKEY_EVENT, () => {
        setPending(null);
        setActive('launcher');
        if (focusTimer) clearTimeout(focusTimer);
        focusTimer = setTimeout(() => window.dispatchEvent(new Event(FOCUS_LAUNCHER_SEARCH)), FOCUS_DELAY_MS);
      }),
      (error) => console.error('global hotkey subscription', error),
    );
    return () => {
      unsubscribe();
      if (focusTimer) clearTimeout(focusTimer);
    };
  }, []);

  // The frame does nothing with dropped files (the views that take them subscribe themselves);
  // it only notes them on the console, where the window host's diagnostics show them.
  useEffect(
    () =>
      holdSubscription(
        onFileDrop((paths) => console.info('kestrav: dropped ' + JSON.stringify(paths))),
        (error) => console.error('file drop subscription', error),
      ),
    [],
  );

  const navigate = useCallback(
    (id: ViewId) => {
      if (id === active) return;
      if (runningTasks[active] !== undefined) {
        setPending(id);
        return;
      }
      setActive(id);
    },
    [active, runningTasks],
  );

  const frameClass = maximized ? 'app-frame maximized' : 'app-frame';
  return (
    <div className={frameClass} data-testid="app-frame" data-ready={ready ? 'true' : 'false'}>
      {pending !== null && (
        <TaskGuard
          description={runningTasks[active] ?? ''}
          onStay={() => setPending(null)}
          onSwitch={() => {
            setActive(pending);
            setPending(null);
          }}
        />
      )}
      <div className="app-shell">
        <TitleBar />
        {ready && (
          <div className="app-body">
            <Sidebar active={active} onSelect={navigate} />
            <main className="view-area bg-adaptive-bg" data-view={active}>
              <ErrorBoundary viewId={active}>
                <ActiveView key={active} id={active} />
              </ErrorBoundary>
            </main>
          </div>
        )}
      </div>
    </div>
  );
}
