// What a view's finished work leaves for the user to act on (the organizer's last report, with
// its Undo), kept in the app store under a key of its own, as a running task's id is: it is
// there again when the user comes back to the view, and an answer that arrives while the view
// is away is written into it rather than into a component that is gone. A slot is changed only
// by its reducer, as a view's own state is; its dispatch works whether the view is mounted or not.

import { useAppStore } from './appStore';

export interface KeptSlot<S, A> {
  readonly key: string;
  readonly initial: S;
  get(): S;
  dispatch(action: A): void;
}

// One slot per key: the store holds under `key` only what `reducer` made from `initial`.
export function keptSlot<S, A>(key: string, reducer: (state: S, action: A) => S, initial: S): KeptSlot<S, A> {
  const read = (value: unknown): S => (value === undefined ? initial : (value as S));
  return {
    key,
    initial,
    get: () => read(useAppStore.getState().kept[key]),
    dispatch(action) {
      useAppStore.getState().updateKept(key, (value) => reducer(read(value), action));
    },
  };
}

// The slot's state, for a view to render.
export function useKept<S, A>(slot: KeptSlot<S, A>): S {
  return useAppStore((s) => {
    const value = s.kept[slot.key];
    return value === undefined ? slot.initial : (value as S);
  });
}
