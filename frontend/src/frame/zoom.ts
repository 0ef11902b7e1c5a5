// The interface zoom: a factor from 0.5 to 2 in steps of 0.1, 1.2 by default, stored in the
// preference "ui_zoom" 400 ms after the last change.

import { useEffect, useRef } from 'react';
import { hostKind, invoke, setZoom } from '../shell';

export const ZOOM_DEFAULT = 1.2;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2;
export const ZOOM_STEP = 0.1;
export const ZOOM_KEY = 'ui_zoom';
export const ZOOM_SAVE_DELAY_MS = 400;

// Sent to the frame to set the zoom, and by the frame when it changed (detail: the factor).
export const SET_ZOOM_EVENT = 'kestrav:set-zoom';
export const ZOOM_CHANGED_EVENT = 'kestrav:zoom-changed';

// Rounded to two decimals, then held within the range.
export function normalizeZoom(factor: number): number {
  const rounded = Math.round(factor * 100) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded));
}

// The stored text as a factor, or null when it is not a finite number above 0.
export function parseStoredZoom(text: unknown): number | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? normalizeZoom(value) : null;
}

// The change a key press asks for: the new factor, or null for a key that is not a zoom key.
export function zoomForKey(event: { key: string; code?: string; ctrlKey: boolean; metaKey: boolean }, current: number) {
  if (!event.ctrlKey && !event.metaKey) return null;
  const { key, code } = event;
  if (key === '=' || key === '+' || code === 'NumpadAdd') return current + ZOOM_STEP;
  if (key === '-' || key === '_' || code === 'NumpadSubtract') return current - ZOOM_STEP;
  if (key === '0' || code === 'Numpad0') return ZOOM_DEFAULT;
  return null;
}

function apply(factor: number) {
  // The loopback host has no web view zoom of its own: the page zooms itself at once.
  if (hostKind() === 'loopback') {
    document.documentElement.style.setProperty('zoom', String(factor));
    return;
  }
  setZoom(factor)
    .then(() => {
      document.documentElement.style.removeProperty('zoom');
    })
    .catch(() => {
      document.documentElement.style.setProperty('zoom', String(factor));
    });
}

// Installs the zoom handling of the frame: keys, the wheel with Ctrl and the set-zoom event.
export function useZoom(): void {
  const current = useRef(ZOOM_DEFAULT);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let mounted = true;
    apply(ZOOM_DEFAULT);
    invoke<string | null>('get_preference', { key: ZOOM_KEY })
      .then((text) => {
        const stored = parseStoredZoom(text);
        if (mounted && stored !== null) {
          current.current = stored;
          apply(stored);
        }
      })
      .catch(() => {});

    const change = (requested: number) => {
      const next = normalizeZoom(requested);
      if (next === current.current) return;
      current.current = next;
      apply(next);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        invoke('set_preference', { key: ZOOM_KEY, value: String(next) }).catch(() => {});
      }, ZOOM_SAVE_DELAY_MS);
      window.dispatchEvent(new CustomEvent(ZOOM_CHANGED_EVENT, { detail: next }));
    };

    const onKey = (event: KeyboardEvent) => {
      const next = zoomForKey(event, current.current);
      if (next === null) return;
      event.preventDefault();
      change(next);
    };
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      change(current.current + (event.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP));
    };
    const onSet = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (typeof detail === 'number' && Number.isFinite(detail)) change(detail);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, { passive: false });
    window.addEventListener(SET_ZOOM_EVENT, onSet);
    return () => {
      mounted = false;
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel);
      window.removeEventListener(SET_ZOOM_EVENT, onSet);
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);
}
