import { useEffect, useState } from 'react';
import { appWindow } from '../shell';
import { holdSubscription } from '../store/subscription';

// Whether the window is maximised, asked at mount and again on every resize event.
export function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let mounted = true;
    const ask = () =>
      appWindow
        .isMaximized()
        .then((value) => mounted && setMaximized(value === true))
        .catch((error) => console.error('window is_maximized', error));
    ask();
    const unsubscribe = holdSubscription(appWindow.onResized(ask), (error) => console.error('window resize subscription', error));
    return () => {
      mounted = false;
      unsubscribe();
    };
  }, []);
  return maximized;
}
