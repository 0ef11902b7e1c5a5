// Subscriptions held for the life of an effect: a back-end event, the file drop, the window's resize.

import { useEffect, useRef } from 'react';
import { listen, type Unlisten } from '../shell';

// A subscription answers with its unlisten function only after a round trip to the host. When the
// effect ended before that, the function is called as soon as it arrives, so that no listener
// outlives its view. Returns the effect's cleanup.
export function holdSubscription(subscribing: Promise<Unlisten>, onError: (error: unknown) => void = () => {}): () => void {
  let held = true;
  let unlisten: Unlisten | null = null;
  subscribing
    .then((fn) => {
      if (held) unlisten = fn;
      else fn();
    })
    .catch(onError);
  return () => {
    held = false;
    unlisten?.();
  };
}

// A back-end event, listened to while the component is mounted and `enabled`. The handler is read
// at each event, so a new handler on every render needs no new subscription.
export function useEvent<T>(name: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    return holdSubscription(listen<T>(name, (payload) => latest.current(payload)));
  }, [name, enabled]);
}
