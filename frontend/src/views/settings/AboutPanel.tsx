import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import Switch from './Switch';
import type { SettingsState } from './settingsModel';

const HELP_DESK = 'support@kestrav.app';

interface Props {
  state: SettingsState;
  onCheck(): Promise<void>;
  onToggleAuto(): void;
}

// The product, its version and help desk, and the update block.
export default function AboutPanel({ state, onCheck, onToggleAuto }: Props) {
  const { t } = useTranslation();
  const { update, percent } = state;
  const updateButton =
    update === 'checking'
      ? t('settings.updateChecking')
      : update === 'downloading'
        ? `${t('settings.updateDownloading')} ${percent}%`
        : t('settings.updateCheck');
  return (
    <div className="settings-panel settings-about">
      <img src="/logo.svg" width={48} height={48} alt="" />
      <div className="settings-product">Kestrav</div>
      <div className="text-adaptive-secondary" data-testid="version">
        {'v' + state.version}
      </div>
      <div className="text-adaptive-muted">{t('settings.buildCredit')}</div>
      <a className="settings-link" href={'mailto:' + HELP_DESK} target="_blank" rel="noreferrer">
        {t('settings.helpDesk')}: {HELP_DESK}
      </a>
      <section className="settings-update">
        <h2>{t('settings.update')}</h2>
        <div className="settings-line">
          <div>
            <div>{t('settings.autoUpdate', { defaultValue: 'Auto-check for updates' })}</div>
            <div className="text-adaptive-muted">{t('settings.autoUpdateHint')}</div>
          </div>
          <Switch on={state.autoUpdate} onClick={onToggleAuto} label={t('settings.autoUpdate')} />
        </div>
        <BusyButton
          className="btn"
          data-testid="update-check"
          disabled={state.canUpdate === false || update === 'checking' || update === 'downloading'}
          onPress={onCheck}
        >
          {updateButton}
        </BusyButton>
        {state.canUpdate === false && (
          <div className="text-adaptive-muted" data-testid="update-not-configured">
            {t('settings.updateNotConfigured')}
          </div>
        )}
        <div data-testid="update-status" data-state={update}>
          {update === 'up-to-date' && <div className="text-success">{t('settings.updateUpToDate')}</div>}
          {update === 'available' && <div className="text-info">{t('settings.updateAvailable', { version: state.offered })}</div>}
          {update === 'error' && (
            <div className="text-error">
              {t('settings.updateError')}
              <div className="settings-mono" data-testid="update-error">
                {state.updateError}
              </div>
            </div>
          )}
        </div>
        {update === 'downloading' && (
          <div className="settings-progress" data-testid="update-progress">
            <div className="settings-progress-bar" style={{ width: `${percent}%` }} />
          </div>
        )}
      </section>
    </div>
  );
}
