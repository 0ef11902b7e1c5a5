import { beforeEach, describe, expect, it } from 'vitest';
import { createPressGuard } from '../components/pressGuard';
import { useAppStore } from './appStore';
import { holdSubscription } from './subscription';
import { makeRun, storeBook } from './taskBook';
import { commandReducer, initialCommandState, type CommandState } from './useCommand';

describe('commandReducer', () => {
  const start = (state: CommandState<string[]>, call: number, keepData = false) =>
    commandReducer(state, { type: 'start', call, keepData, initial: [] });

  it('holds loading, then the answer or the error of the latest call', () => {
    let s = start(initialCommandState<string[]>([]), 1);
    expect(s).toMatchObject({ loading: true, error: '', call: 1 });
    s = commandReducer(s, { type: 'answer', call: 1, value: ['a'] });
    expect(s).toMatchObject({ loading: false, data: ['a'] });
    s = start(s, 2);
    expect(s.data).toEqual([]);
    s = commandReducer(s, { type: 'fail', call: 2, error: 'Error: gone' });
    expect(s).toMatchObject({ loading: false, error: 'Error: gone', data: [] });
    expect(start(s, 3).error).toBe('');
  });

  it('drops the answers of calls a newer call replaced', () => {
    let s = start(start(initialCommandState<string[]>([]), 1), 2);
    s = commandReducer(s, { type: 'answer', call: 1, value: ['old'] });
    expect(s).toMatchObject({ loading: true, data: [] });
    s = commandReducer(s, { type: 'fail', call: 1, error: 'late' });
    expect(s.error).toBe('');
    s = commandReducer(s, { type: 'answer', call: 2, value: ['new'] });
    expect(s).toMatchObject({ loading: false, data: ['new'] });
  });

  it('keeps the shown data during a reload when asked', () => {
    const loaded = commandReducer(start(initialCommandState<string[]>([]), 1), { type: 'answer', call: 1, value: ['a'] });
    expect(start(loaded, 2, true).data).toEqual(['a']);
    expect(commandReducer(loaded, { type: 'set', value: ['b'] }).data).toEqual(['b']);
  });
});

describe('createPressGuard', () => {
  it('ignores a press while the previous call is unsettled, and is free once it settled', async () => {
    const guard = createPressGuard();
    let release: (v: number) => void = () => {};
    let calls = 0;
    const first = guard.press(() => {
      calls++;
      return new Promise<number>((r) => (release = r));
    });
    expect(guard.press(() => calls++)).toBeNull();
    expect(guard.busy).toBe(true);
    release(7);
    await expect(first).resolves.toBe(7);
    expect(guard.busy).toBe(false);
    await guard.press(() => calls++);
    expect(calls).toBe(2);
  });

  it('is free again after a failed or throwing call', async () => {
    const guard = createPressGuard();
    await expect(guard.press(() => Promise.reject(new Error('no')))).rejects.toThrow('no');
    await expect(
      guard.press(() => {
        throw new Error('sync');
      }),
    ).rejects.toThrow('sync');
    expect(guard.busy).toBe(false);
  });
});

describe('task bookkeeping', () => {
  beforeEach(() => useAppStore.setState({ runningTasks: {}, activeTaskIds: {} }));

  it('announces a task and clears it only while it still names this task', () => {
    const book = storeBook('cleanengine', 'cleanengine:cold');
    book.begin('t1', 'Migrating');
    expect(useAppStore.getState().runningTasks).toEqual({ cleanengine: 'Migrating' });
    expect(useAppStore.getState().activeTaskIds).toEqual({ 'cleanengine:cold': 't1' });
    book.begin('t2', 'Migrating again');
    book.end('t1');
    expect(useAppStore.getState().activeTaskIds).toEqual({ 'cleanengine:cold': 't2' });
    book.end('t2');
    expect(useAppStore.getState()).toMatchObject({ runningTasks: {}, activeTaskIds: {} });
  });

  it('ends a run once, whichever of its answer and its done event comes first', () => {
    const ends: string[] = [];
    const run = makeRun('t1', (id) => ends.push(id));
    run.end();
    run.end();
    expect(ends).toEqual(['t1']);
    expect(run.ended).toBe(true);
  });
});

describe('holdSubscription', () => {
  const deferred = () => {
    let resolve: (fn: () => void) => void = () => {};
    const promise = new Promise<() => void>((r) => (resolve = r));
    return { promise, resolve };
  };

  it('unlistens at the cleanup once the subscription answered, and at its answer when the cleanup came first', async () => {
    for (const cleanupFirst of [false, true]) {
      const { promise, resolve } = deferred();
      let unlistened = 0;
      const cleanup = holdSubscription(promise);
      if (cleanupFirst) cleanup();
      resolve(() => unlistened++);
      await promise;
      await Promise.resolve();
      expect(unlistened).toBe(cleanupFirst ? 1 : 0);
      if (!cleanupFirst) cleanup();
      expect(unlistened).toBe(1);
    }
  });

  it('hands a failed subscription to its error handler', async () => {
    const errors: unknown[] = [];
    holdSubscription(Promise.reject(new Error('no host')), (error) => errors.push(error));
    await new Promise((r) => setTimeout(r, 0));
    expect(String(errors[0])).toContain('no host');
  });
});
