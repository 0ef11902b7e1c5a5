// The update check: once a day by itself (5 s after the view opens, silent on failure), on
// demand from the About tab, and the download and install of an offered version.

import { useEffect } from 'react';
import { checkUpdate, downloadAndInstall, invoke, restart, updatesConfigured } from '../../shell';
import {
  AUTO_CHECK_DELAY_MS,
  AUTO_UPDATE_KEY,
  autoUpdateOn,
  downloadPercent,
  LAST_UPDATE_CHECK_KEY,
  updateCheckDue,
  type SettingsAction,
  type SettingsState,
} from './settingsModel';
import type { Later } from './useTimers';

const UP_TO_DATE_MS = 3000;
const UPDATE_ERROR_MS = 8000;

const stampUpdateCheck = () => {
  invoke('set_preference', { key: LAST_UPDATE_CHECK_KEY, value: String(Date.now()) }).catch(() => {});
};

export function useUpdates(state: SettingsState, dispatch: (action: SettingsAction) => void, later: Later, alive: () => boolean) {
  useEffect(() => {
    later(async () => {
      try {
        // A build without a release server has nothing to ask.
        if ((await updatesConfigured().catch(() => true)) === false) return;
        const enabled = await invoke<string | null>('get_preference', { key: AUTO_UPDATE_KEY }).catch(() => 'true');
        if (!alive() || !autoUpdateOn(enabled)) return;
        const last = await invoke<string | null>('get_preference', { key: LAST_UPDATE_CHECK_KEY }).catch(() => '0');
        if (!alive() || !updateCheckDue(last, Date.now())) return;
        const info = await checkUpdate();
        stampUpdateCheck();
        if (info && alive()) dispatch({ type: 'updateOffered', version: info.version, confirm: false });
      } catch {
        // the automatic check never shows a failure
      }
    }, AUTO_CHECK_DELAY_MS);
  }, [later, alive, dispatch]);

  const failUpdate = (text: string) => {
    dispatch({ type: 'updateFailed', error: text });
    later(() => dispatch({ type: 'updateNoteEnded', state: 'error' }), UPDATE_ERROR_MS);
  };

  const check = async () => {
    dispatch({ type: 'updateChecking' });
    try {
      const info = await checkUpdate();
      stampUpdateCheck();
      if (!alive()) return;
      if (info) {
        dispatch({ type: 'updateOffered', version: info.version, confirm: true });
      } else {
        dispatch({ type: 'upToDate' });
        later(() => dispatch({ type: 'updateNoteEnded', state: 'up-to-date' }), UP_TO_DATE_MS);
      }
    } catch (e) {
      if (alive()) failUpdate(String(e));
    }
  };

  const install = async () => {
    dispatch({ type: 'installStarted' });
    let total = 0;
    let received = 0;
    try {
      await downloadAndInstall(state.offered, (event) => {
        if (!alive()) return;
        if (event.event === 'Started') {
          total = event.content_length ?? 0;
        } else if (event.event === 'Progress') {
          received += event.chunk_length;
          dispatch({ type: 'downloaded', percent: downloadPercent(received, total) });
        } else {
          dispatch({ type: 'downloaded', percent: 100 });
        }
      });
      await restart();
    } catch (e) {
      if (alive()) failUpdate(String(e));
    }
  };

  const toggleAuto = () => {
    const next = !state.autoUpdate;
    dispatch({ type: 'set', field: 'autoUpdate', value: next });
    invoke('set_preference', { key: AUTO_UPDATE_KEY, value: next ? 'true' : 'false' }).catch(() => {});
  };

  return { check, install, cancel: () => dispatch({ type: 'installCancelled' }), toggleAuto };
}
