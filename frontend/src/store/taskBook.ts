// The store's bookkeeping of a view's task as plain functions: the task guard's entry
// (runningTasks under the view) and the re-attach id (activeTaskIds under the view or tab key).
// Ending clears both only while they still name this task: a newer run keeps its own.

import { useAppStore } from './appStore';

// Where a task is announced: `begin` when it starts, `end` when it ended. The default announces
// it under `view` and keeps its id under `key`; a view whose tabs' tasks overlap passes its own.
export interface TaskBook {
  begin(taskId: string, description: string): void;
  end(taskId: string): void;
}

export function storeBook(view: string, key: string = view): TaskBook {
  return {
    begin(taskId, description) {
      const store = useAppStore.getState();
      store.setRunningTask(view, description);
      store.setActiveTaskId(key, taskId);
    },
    end(taskId) {
      const store = useAppStore.getState();
      if (store.activeTaskIds[key] !== taskId) return;
      store.clearRunningTask(view);
      store.clearActiveTaskId(key);
    },
  };
}

// One run of a task: ends once, whichever of its answer and its "done" event comes first.
export interface TaskRun {
  readonly id: string;
  readonly ended: boolean;
  end(): void;
}

export function makeRun(id: string, onEnd: (id: string) => void): TaskRun {
  let ended = false;
  return {
    id,
    get ended() {
      return ended;
    },
    end() {
      if (ended) return;
      ended = true;
      onEnd(id);
    },
  };
}
