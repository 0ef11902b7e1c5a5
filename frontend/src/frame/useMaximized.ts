import { useEffect, useState } from 'react';
import { appWindow, type Unlisten } from '../shell';

// Whether the window is maximised, asked at mount and again on every resize event.
export function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let mounted = true;
    let unlisten: Unlisten | null = null;
    const ask = () =>
      appWindow
        .isMaximized()
        .then((value) => mounted && setMaximized(value === true))
        .catch((error) => console.error('window is_maximized', error));
    ask();
    appWindow
      .onResized(ask)
      .then((fn) => {
        if (mounted) unlisten = fn;
        else fn();
      })
      .catch((error) => console.error('window resize subscription', error));
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);
  return maximized;
}
