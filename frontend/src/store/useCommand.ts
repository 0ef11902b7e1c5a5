// Calling a command and holding its loading flag, error text and result. An answer that comes
// after the view left, or after a newer call of the same hook was made, changes nothing: the
// view shows the latest call's result only.

import { useCallback, useEffect, useReducer, useRef, type MutableRefObject } from 'react';
import { invoke } from '../shell';

export interface CommandState<T> {
  data: T;
  loading: boolean;
  error: string; // '' = none; the error as the back-end gave it (String(error))
  call: number; // the number of the latest call; answers of older ones are dropped
}

export type CommandAction<T> =
  | { type: 'start'; call: number; keepData: boolean; initial: T }
  | { type: 'answer'; call: number; value: T }
  | { type: 'fail'; call: number; error: string }
  | { type: 'set'; value: T }
  | { type: 'clearError' };

export function initialCommandState<T>(data: T): CommandState<T> {
  return { data, loading: false, error: '', call: 0 };
}

export function commandReducer<T>(state: CommandState<T>, action: CommandAction<T>): CommandState<T> {
  switch (action.type) {
    case 'start':
      return { data: action.keepData ? state.data : action.initial, loading: true, error: '', call: action.call };
    case 'answer':
      if (action.call !== state.call) return state;
      return { ...state, data: action.value, loading: false };
    case 'fail':
      if (action.call !== state.call) return state;
      return { ...state, loading: false, error: action.error };
    case 'set':
      return { ...state, data: action.value };
    case 'clearError':
      return state.error === '' ? state : { ...state, error: '' };
  }
}

// What a call came to: its value, its error (as it came, for views that decode it), or "stale"
// (the view left, or a newer call was made): then the view must do nothing with it.
export type Outcome<T> = { status: 'ok'; value: T } | { status: 'error'; error: unknown } | { status: 'stale' };

export interface CommandOptions<T> {
  initial: T;
  // Keep the previous result while a new call runs (a reload), instead of going back to `initial`.
  keepData?: boolean;
  // Call once on mount with these arguments.
  onMount?: Record<string, unknown>;
}

export interface Command<T> extends Omit<CommandState<T>, 'call'> {
  run(args?: Record<string, unknown>): Promise<Outcome<T>>;
  set(value: T): void; // the view's own change of the data (an edit the back-end confirmed)
  clearError(): void;
}

// True while the component is mounted: for the steps between calls (after an awaited confirm).
export function useAlive(): MutableRefObject<boolean> {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function useCommand<T>(command: string, options: CommandOptions<T>): Command<T> {
  const { initial, keepData = false, onMount } = options;
  const [state, dispatch] = useReducer(commandReducer<T>, initial, initialCommandState);
  const alive = useAlive();
  const calls = useRef(0);
  const fixed = useRef({ command, initial, keepData });
  fixed.current = { command, initial, keepData };

  const run = useCallback(
    async (args?: Record<string, unknown>): Promise<Outcome<T>> => {
      const call = ++calls.current;
      const { command: name, initial: first, keepData: keep } = fixed.current;
      dispatch({ type: 'start', call, keepData: keep, initial: first });
      try {
        const value = await invoke<T>(name, args);
        if (!alive.current || call !== calls.current) return { status: 'stale' };
        dispatch({ type: 'answer', call, value });
        return { status: 'ok', value };
      } catch (error) {
        if (!alive.current || call !== calls.current) return { status: 'stale' };
        dispatch({ type: 'fail', call, error: String(error) });
        return { status: 'error', error };
      }
    },
    [alive],
  );

  const mountArgs = useRef(onMount);
  useEffect(() => {
    if (mountArgs.current) void run(mountArgs.current);
  }, [run]);

  const set = useCallback((value: T) => dispatch({ type: 'set', value }), []);
  const clearError = useCallback(() => dispatch({ type: 'clearError' }), []);
  return { data: state.data, loading: state.loading, error: state.error, run, set, clearError };
}
