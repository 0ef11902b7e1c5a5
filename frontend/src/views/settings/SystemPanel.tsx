import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { DELETE_POLICY_CHANGED, DeletePolicyBadge } from '../../components/deletePolicy';
import { invoke } from '../../shell';
import Switch from './Switch';
import type { SettingsAction, SettingsState } from './settingsModel';

interface Props {
  state: SettingsState;
  dispatch(action: SettingsAction): void;
  alive(): boolean;
}

// Launch at login, the file-processing switches with the delete policy, and the elevated restart.
export default function SystemPanel({ state, dispatch, alive }: Props) {
  const { t } = useTranslation();

  // The two switches are read again whenever the tab opens.
  useEffect(() => {
    invoke<boolean>('get_skip_hidden_files')
      .then((v) => alive() && dispatch({ type: 'set', field: 'skipHidden', value: v === true }))
      .catch(() => {});
    invoke<boolean>('get_delete_to_trash')
      .then((v) => alive() && dispatch({ type: 'set', field: 'toTrash', value: v === true }))
      .catch(() => {});
  }, [alive, dispatch]);

  const toggleAutostart = async () => {
    dispatch({ type: 'autostartBusy', busy: true });
    try {
      await invoke(state.autostart ? 'autostart_disable' : 'autostart_enable');
      if (alive()) dispatch({ type: 'set', field: 'autostart', value: !state.autostart });
    } catch {
      // the switch stays as it was
    } finally {
      if (alive()) dispatch({ type: 'autostartBusy', busy: false });
    }
  };

  const toggleSkipHidden = () => {
    const next = !state.skipHidden;
    dispatch({ type: 'set', field: 'skipHidden', value: next });
    invoke('set_skip_hidden_files', { skip: next }).catch(() => {});
  };

  const toggleTrash = () => {
    const next = !state.toTrash;
    dispatch({ type: 'set', field: 'toTrash', value: next });
    invoke('set_delete_to_trash', { enabled: next })
      .then(() => window.dispatchEvent(new Event(DELETE_POLICY_CHANGED)))
      .catch(() => {});
  };

  // A failed elevated start restarts nothing: a restart would end running tasks for nothing.
  const restartElevated = async () => {
    dispatch({ type: 'set', field: 'elevateError', value: '' });
    try {
      await invoke('restart_elevated');
    } catch (e) {
      if (alive()) dispatch({ type: 'set', field: 'elevateError', value: String(e) });
    }
  };

  return (
    <div className="settings-panel">
      <section>
        <h2>{t('settings.autostart', { defaultValue: 'Startup' })}</h2>
        <div className="settings-line">
          <div>
            <div>{t('settings.autostartLabel', { defaultValue: 'Launch at login' })}</div>
            <div className="text-adaptive-muted">{t('settings.autostartHint')}</div>
          </div>
          <Switch on={state.autostart} busy={state.autostartBusy} onClick={toggleAutostart} label={t('settings.autostartLabel')} />
        </div>
      </section>
      <section>
        <h2>{t('settings.fileProcessing')}</h2>
        <div className="settings-line">
          <div>
            <div>{t('settings.skipHiddenFiles')}</div>
            <div className="text-adaptive-muted">{t('settings.skipHiddenFilesHint')}</div>
          </div>
          <Switch on={state.skipHidden} onClick={toggleSkipHidden} label={t('settings.skipHiddenFiles')} />
        </div>
        <div className="settings-line">
          <div>
            <div>{t('settings.deleteToTrash')}</div>
            <div className="text-adaptive-muted">{t('settings.deleteToTrashHint')}</div>
          </div>
          <Switch on={state.toTrash} onClick={toggleTrash} label={t('settings.deleteToTrash')} />
        </div>
        <DeletePolicyBadge />
      </section>
      <section>
        <h2>{t('settings.permissions')}</h2>
        <div className="text-adaptive-muted">{t('settings.permissionsHint')}</div>
        <BusyButton className="btn" onPress={restartElevated}>
          {'🛡️ ' + t('settings.restartAsAdmin')}
        </BusyButton>
        {state.elevateError !== '' && (
          <div className="text-error settings-note" data-testid="elevate-error">
            {state.elevateError}
          </div>
        )}
      </section>
    </div>
  );
}
