// Listening for the "done" progress event of a view's current task, for as long as the view is
// mounted (and `enabled`). The current task is read from a ref at each event, so a task started
// after the listener was set up is followed too. Only the code that starts (or re-attaches) a
// task may write that ref, never a render: a render can still hold the previous task's id when
// the answer and "done" of a new one arrive, and would make them look like another task's.

import type { RefObject } from 'react';
import { useEvent } from './subscription';
import type { ProgressEvent } from './tasks';

export function useTaskDone(taskRef: RefObject<string>, onDone: (taskId: string) => void, enabled = true): void {
  useEvent<ProgressEvent>(
    'progress_event',
    (event) => {
      const current = taskRef.current;
      if (event && event.stage === 'done' && current !== '' && event.task_id === current) onDone(event.task_id);
    },
    enabled,
  );
}
