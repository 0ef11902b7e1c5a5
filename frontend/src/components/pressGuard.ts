// At most one call per press: a press while the previous call has not settled is ignored. A
// double click sends one call, not two, even before the page has drawn the busy state.

export interface PressGuard {
  readonly busy: boolean;
  // Runs `action` unless a previous one is still unsettled; returns its promise, or null when
  // the press was ignored. The guard is free again once the promise settles (either way).
  press<T>(action: () => Promise<T> | T): Promise<T> | null;
}

export function createPressGuard(): PressGuard {
  let busy = false;
  return {
    get busy() {
      return busy;
    },
    press<T>(action: () => Promise<T> | T): Promise<T> | null {
      if (busy) return null;
      busy = true;
      let result: Promise<T>;
      try {
        result = Promise.resolve(action());
      } catch (error) {
        result = Promise.reject(error);
      }
      return result.finally(() => {
        busy = false;
      });
    },
  };
}
