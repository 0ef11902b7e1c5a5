// The virtual folder view's helpers: the search below the folder, files dropped on the view, the
// refresh on focus and by a timer, and the short "copied" mark.

import { useEffect, useRef, useState, type Dispatch, type DragEvent, type MutableRefObject } from 'react';
import { invoke, onFileDrop } from '../../shell';
import { holdSubscription } from '../../store/subscription';
import { useAlive } from '../../store/useCommand';
import type { FileRef, VdirAction } from './vdirModel';

const DROP_GUARD_MS = 200;
const REFRESH_MS = 5000;
const FOCUS_GAP_MS = 1000;
const COPIED_MS = 1500;

// Paths dropped on the page go to `onPaths` (one drop once, though the host may report it
// twice); `overlay` says whether a drag over the view shows the drop overlay. At the top level
// there is none, but the drop must still be allowed.
export function useFileDrop(onPaths: (paths: string[]) => void, overlay: boolean) {
  const [dragOver, setDragOver] = useState(false);
  const dragCounter = useRef(0);
  const dropGuard = useRef(false);
  const latest = useRef(onPaths);
  latest.current = onPaths;

  useEffect(
    () =>
      holdSubscription(
        onFileDrop((paths) => {
          dragCounter.current = 0;
          setDragOver(false);
          if (paths.length === 0 || dropGuard.current) return;
          dropGuard.current = true;
          setTimeout(() => (dropGuard.current = false), DROP_GUARD_MS);
          latest.current(paths);
        }),
      ),
    [],
  );

  const drag = {
    onDragEnter: () => {
      dragCounter.current++;
      if (overlay) setDragOver(true);
    },
    onDragLeave: () => {
      dragCounter.current = Math.max(0, dragCounter.current - 1);
      if (dragCounter.current === 0) setDragOver(false);
    },
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    },
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      dragCounter.current = 0;
      setDragOver(false);
    },
  };
  return { dragOver, drag };
}

// `reload` when the window gets the focus (at most once a second), and every five seconds while
// the window has it and `allowed` holds.
export function useAutoRefresh(reload: () => void, allowed: MutableRefObject<boolean>) {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    let lastFocus = 0;
    const onFocus = () => {
      const now = Date.now();
      if (now - lastFocus < FOCUS_GAP_MS) return;
      lastFocus = now;
      latest.current();
    };
    const timer = setInterval(() => {
      if (document.hasFocus() && allowed.current) latest.current();
    }, REFRESH_MS);
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [allowed]);
}

// A text put on the clipboard, and which one was copied last for a moment (its ✓).
export function useCopied() {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = (key: string, text: string) => {
    navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(key);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };
  return { copied, copy };
}

// The search of `text` (lower-cased) in the folder and below, again for each new `round` (a
// removal): only the newest answer counts; a failure empties the hits and is shown.
export function useSearch(text: string, folder: string | null, round: number, dispatch: Dispatch<VdirAction>) {
  const alive = useAlive();
  const seq = useRef(0);
  useEffect(() => {
    const query = text.toLowerCase();
    const mine = ++seq.current;
    if (query === '') {
      dispatch({ type: 'results', list: [] });
      dispatch({ type: 'searchEnd' });
      return;
    }
    dispatch({ type: 'searchStart' });
    const newest = () => alive.current && mine === seq.current;
    invoke<FileRef[]>('vdir_search', { query, parentId: folder })
      .then((list) => newest() && dispatch({ type: 'results', list: Array.isArray(list) ? list : [] }))
      .catch((error) => {
        if (!newest()) return;
        dispatch({ type: 'results', list: [] });
        dispatch({ type: 'alert', text: String(error) });
      })
      .finally(() => newest() && dispatch({ type: 'searchEnd' }));
  }, [text, folder, round, dispatch, alive]);
}
