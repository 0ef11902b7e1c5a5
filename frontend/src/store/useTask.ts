// A view's long task: its id, its progress record, its busy state, cancel, and its end, which
// comes with the command's answer or the task's "done" progress event, whichever is first (see
// `endOn`). The task guard's entry and the re-attach id are kept in the store (see taskBook.ts),
// and a task the store still names when the view mounts is followed again (re-attached). A
// start while a run is going does nothing: one call per press, a double click included.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../shell';
import { useAppStore } from './appStore';
import { makeRun, storeBook, type TaskBook, type TaskRun } from './taskBook';
import { makeTaskId, makeTimedTaskId, type ProgressRecord, type RandomTaskPrefix, type TimedTaskPrefix } from './tasks';
import { useTaskDone } from './useTaskDone';
import type { Outcome } from './useCommand';

export interface TaskOptions {
  view: string; // the task guard's entry (runningTasks key)
  key?: string; // the re-attach id's key (activeTaskIds), the view unless given
  // The id's prefix: a random id ("task_") or a timed one ("enc-").
  prefix?: RandomTaskPrefix | TimedTaskPrefix;
  // "first": the answer or "done", whichever comes first, ends the run (a task whose command
  // answers at once and works on); "answer": only the answer ends it.
  endOn?: 'first' | 'answer';
  // A book of the view's own (overlapping tabs); storeBook(view, key) unless given.
  book?: TaskBook;
  // Called when a run of this mount or a re-attached task ended, with its id.
  onEnd?(taskId: string): void;
}

export interface Task {
  taskId: string; // the followed task ('' = none)
  running: boolean; // a run of this mount is going
  attached: boolean; // a task of an earlier mount is still going
  busy: boolean; // running || attached
  progress: ProgressRecord | undefined;
  // Starts a run: a new id, the store's entries, then `call(taskId)`. Returns null (and does
  // nothing) while a run of this mount is going; else the call's outcome, "stale" when the view left or another run
  // replaced it meanwhile.
  start<T>(description: string, call: (taskId: string) => Promise<T>): Promise<Outcome<T>> | null;
  cancel(): void;
}

function newId(prefix: RandomTaskPrefix | TimedTaskPrefix): string {
  return prefix === 'task_' || prefix === 'clean_' || prefix === 'cleandir_' || prefix === 'junk_' ? makeTaskId(prefix) : makeTimedTaskId(prefix);
}

export function useTask({ view, key = view, prefix = 'task_', endOn = 'first', book, onEnd }: TaskOptions): Task {
  const books = useMemo(() => book ?? storeBook(view, key), [book, view, key]);
  const [taskId, setTaskId] = useState(() => useAppStore.getState().activeTaskIds[key] ?? '');
  const [running, setRunning] = useState(false);
  // The followed task: written only where a run starts (never by a render), so an older render
  // cannot make a newer run's answer or "done" look like another task's.
  const followed = useRef(taskId);
  const runRef = useRef<TaskRun | null>(null);
  const alive = useRef(true);
  const latestEnd = useRef(onEnd);
  latestEnd.current = onEnd;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const progress = useAppStore((s) => (taskId ? s.progress.get(taskId) : undefined));
  const stillActive = useAppStore((s) => taskId !== '' && s.activeTaskIds[key] === taskId);
  const attached = !running && (progress ? !progress.completed : stillActive);

  const ended = useCallback(
    (id: string) => {
      books.end(id);
      if (alive.current && followed.current === id) setRunning(false);
      latestEnd.current?.(id);
    },
    [books],
  );

  const onDone = useCallback(
    (id: string) => {
      const current = runRef.current;
      if (current && current.id === id) {
        if (endOn === 'first') current.end();
      } else ended(id);
    },
    [ended, endOn],
  );
  useTaskDone(followed, onDone);

  const start = useCallback(
    <T,>(description: string, call: (id: string) => Promise<T>): Promise<Outcome<T>> | null => {
      if (runRef.current && !runRef.current.ended) return null;
      const id = newId(prefix);
      const run = makeRun(id, ended);
      runRef.current = run;
      followed.current = id;
      setTaskId(id);
      setRunning(true);
      books.begin(id, description);
      return (async (): Promise<Outcome<T>> => {
        try {
          const value = await call(id);
          return alive.current && runRef.current === run ? { status: 'ok', value } : { status: 'stale' };
        } catch (error) {
          return alive.current && runRef.current === run ? { status: 'error', error } : { status: 'stale' };
        } finally {
          run.end();
        }
      })();
    },
    [books, ended, prefix],
  );

  const cancel = useCallback(() => {
    const id = followed.current;
    if (id) invoke('cancel_task', { taskId: id }).catch(() => {});
  }, []);

  return { taskId, running, attached, busy: running || attached, progress, start, cancel };
}
