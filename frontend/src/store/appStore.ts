// The application store: one page-wide container for what must outlive a view switch: theme
// and accent, the tasks (progress by task id, and which view runs which task), and what a view's
// finished work left for the user to act on (see kept.ts).

import { create } from 'zustand';
import { invoke, listen, type Unlisten } from '../shell';
import { applyTheme, DEFAULT_ACCENT, DEFAULT_THEME } from './themes';
import {
  applyComplete,
  applyProgress,
  type CompletionPayload,
  type ProgressEvent,
  type ProgressMap,
} from './tasks';

export interface AppStore {
  theme: string;
  accent: string;
  setTheme(id: string): void;
  setAccent(id: string): void;
  loadThemePrefs(): Promise<void>;

  progress: ProgressMap;
  // view id → the (translated) description of the task the view runs
  runningTasks: Record<string, string>;
  // view id → the id of the view's current task
  activeTaskIds: Record<string, string>;
  setRunningTask(view: string, description: string): void;
  clearRunningTask(view: string): void;
  setActiveTaskId(view: string, taskId: string): void;
  clearActiveTaskId(view: string): void;
  setProgress(event: ProgressEvent): void;
  setComplete(payload: CompletionPayload): void;
  clearProgress(taskId: string): void;

  // slot key → a view's kept state (kept.ts reads and changes it, each slot by its own reducer)
  kept: Record<string, unknown>;
  updateKept(key: string, update: (value: unknown) => unknown): void;

  initListeners(): Promise<void>;
  destroyListeners(): void;
}

let unlistenProgress: Unlisten | null = null;
let unlistenComplete: Unlisten | null = null;
let listening = false;

function without(map: Record<string, string>, key: string): Record<string, string> {
  if (!(key in map)) return map;
  const out = { ...map };
  delete out[key];
  return out;
}

// The theme that is no longer offered; a stored one becomes light.
const RETIRED_THEME = 'dark-red';

export const useAppStore = create<AppStore>()((set, get) => ({
  theme: DEFAULT_THEME,
  accent: DEFAULT_ACCENT,

  setTheme(id) {
    set({ theme: id });
    applyTheme(id, get().accent);
    invoke('set_theme', { theme: id }).catch(() => {});
  },

  setAccent(id) {
    set({ accent: id });
    applyTheme(get().theme, id);
    invoke('set_accent_color', { accent: id }).catch(() => {});
  },

  async loadThemePrefs() {
    try {
      const [themeAnswer, accentAnswer] = await Promise.all([
        invoke<string | null>('get_theme'),
        invoke<string | null>('get_accent_color'),
      ]);
      let theme = themeAnswer || DEFAULT_THEME;
      const accent = accentAnswer || DEFAULT_ACCENT;
      if (theme === RETIRED_THEME) {
        theme = DEFAULT_THEME;
        invoke('set_theme', { theme }).catch(() => {});
      }
      set({ theme, accent });
      applyTheme(theme, accent);
    } catch {
      applyTheme(DEFAULT_THEME, DEFAULT_ACCENT);
    }
  },

  progress: new Map(),
  runningTasks: {},
  activeTaskIds: {},
  setRunningTask: (view, description) => set((s) => ({ runningTasks: { ...s.runningTasks, [view]: description } })),
  clearRunningTask: (view) => set((s) => ({ runningTasks: without(s.runningTasks, view) })),
  setActiveTaskId: (view, taskId) => set((s) => ({ activeTaskIds: { ...s.activeTaskIds, [view]: taskId } })),
  clearActiveTaskId: (view) => set((s) => ({ activeTaskIds: without(s.activeTaskIds, view) })),
  setProgress: (event) => set((s) => ({ progress: applyProgress(s.progress, event) })),
  setComplete: (payload) => set((s) => ({ progress: applyComplete(s.progress, payload) })),
  clearProgress: (taskId) =>
    set((s) => {
      if (!s.progress.has(taskId)) return {};
      const progress = new Map(s.progress);
      progress.delete(taskId);
      return { progress };
    }),

  kept: {},
  updateKept: (key, update) => set((s) => ({ kept: { ...s.kept, [key]: update(s.kept[key]) } })),

  async initListeners() {
    if (listening) return;
    listening = true;
    try {
      const [progress, complete] = await Promise.all([
        listen<ProgressEvent>('progress_event', (event) => get().setProgress(event)),
        listen<CompletionPayload>('task_complete_event', (payload) => get().setComplete(payload)),
      ]);
      if (!listening) {
        progress();
        complete();
        return;
      }
      unlistenProgress = progress;
      unlistenComplete = complete;
    } catch (error) {
      listening = false;
      throw error;
    }
  },

  destroyListeners() {
    listening = false;
    unlistenProgress?.();
    unlistenComplete?.();
    unlistenProgress = null;
    unlistenComplete = null;
  },
}));
