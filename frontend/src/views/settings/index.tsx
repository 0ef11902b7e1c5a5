import { useCallback, useEffect, useReducer } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import Modal from '../../components/Modal';
import { parseStoredZoom, ZOOM_CHANGED_EVENT, ZOOM_DEFAULT, ZOOM_KEY } from '../../frame/zoom';
import { currentLanguage } from '../../i18n';
import { k } from '../../i18n/keys';
import { appVersion, invoke, updatesConfigured } from '../../shell';
import { useAlive } from '../../store/useCommand';
import AboutPanel from './AboutPanel';
import AppearancePanel from './AppearancePanel';
import DataPanel, { useConfigTransfer } from './DataPanel';
import { AUTO_UPDATE_KEY, autoUpdateOn, initialSettings, settingsReducer, type Tab } from './settingsModel';
import SystemPanel from './SystemPanel';
import { useTimers } from './useTimers';
import { useUpdates } from './useUpdates';
import './settings.css';

const TABS: [Tab, string, string][] = [
  ['appearance', '🎨', k('settings.tabAppearance')],
  ['data', '📦', k('settings.tabData')],
  ['system', '⚙️', k('settings.tabSystem')],
  ['about', 'ℹ️', k('settings.tabAbout')],
];

export default function SettingsView() {
  const { t } = useTranslation();
  const later = useTimers();
  const [state, dispatch] = useReducer(settingsReducer, undefined, () => initialSettings(currentLanguage(), ZOOM_DEFAULT));
  const mounted = useAlive();
  const alive = useCallback(() => mounted.current, [mounted]);
  const updates = useUpdates(state, dispatch, later, alive);
  const transfer = useConfigTransfer({ dispatch, later, alive });

  useEffect(() => {
    invoke<boolean>('autostart_is_enabled')
      .then((on) => alive() && dispatch({ type: 'set', field: 'autostart', value: on === true }))
      .catch(() => {});
    appVersion()
      .then((v) => alive() && typeof v === 'string' && dispatch({ type: 'set', field: 'version', value: v }))
      .catch(() => {});
    updatesConfigured()
      .then((on) => alive() && dispatch({ type: 'set', field: 'canUpdate', value: on !== false }))
      .catch(() => alive() && dispatch({ type: 'set', field: 'canUpdate', value: true }));
    invoke<string | null>('get_preference', { key: AUTO_UPDATE_KEY })
      .then((v) => alive() && dispatch({ type: 'set', field: 'autoUpdate', value: autoUpdateOn(v) }))
      .catch(() => {});
    invoke<string | null>('get_preference', { key: ZOOM_KEY })
      .then((text) => {
        const stored = parseStoredZoom(text);
        if (alive() && stored !== null) dispatch({ type: 'set', field: 'zoom', value: stored });
      })
      .catch(() => {});
    const onZoom = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (typeof detail === 'number') dispatch({ type: 'set', field: 'zoom', value: detail });
    };
    window.addEventListener(ZOOM_CHANGED_EVENT, onZoom);
    return () => window.removeEventListener(ZOOM_CHANGED_EVENT, onZoom);
  }, [alive]);

  const closeImport = () => dispatch({ type: 'importDialog', open: false });
  const { tab } = state;
  return (
    <div className="settings-view" data-testid="settings">
      <h1 className="settings-title">{t('settings.title')}</h1>
      <div className="settings-tabs" role="tablist">
        {TABS.map(([id, icon, key]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? 'settings-tab active' : 'settings-tab'}
            onClick={() => dispatch({ type: 'tabSet', tab: id })}
          >
            <span className="emoji">{icon}</span> {t(key)}
          </button>
        ))}
      </div>

      {tab === 'appearance' && <AppearancePanel state={state} dispatch={dispatch} later={later} alive={alive} />}
      {tab === 'data' && <DataPanel state={state} onExport={transfer.exportConfig} onImport={() => dispatch({ type: 'importDialog', open: true })} />}
      {tab === 'system' && <SystemPanel state={state} dispatch={dispatch} alive={alive} />}
      {tab === 'about' && <AboutPanel state={state} onCheck={updates.check} onToggleAuto={updates.toggleAuto} />}

      {state.confirmInstall && (
        <Modal
          title={
            <>
              <span className="emoji">🔄</span> {t('settings.updateAvailable', { version: state.offered })}
            </>
          }
          onEscape={updates.cancel}
          onEnter={updates.install}
          testId="update-confirm"
        >
          <div className="dialog-text">
            {t('settings.updateConfirmDesc', {
              defaultValue: 'The app will download and restart automatically after installation.',
            })}
          </div>
          <div className="dialog-buttons">
            <button type="button" className="btn" onClick={updates.cancel}>
              {t('common.cancel')}
            </button>
            <BusyButton className="btn btn-primary" onPress={updates.install}>
              {t('settings.updateInstall', { defaultValue: 'Install Now' })}
            </BusyButton>
          </div>
        </Modal>
      )}

      {state.importDialog && (
        <Modal title={t('settings.importModeTitle')} onEscape={closeImport} testId="import-mode">
          <div className="dialog-text">{t('settings.importModeHint')}</div>
          <BusyButton className="btn settings-choice" onPress={() => transfer.importConfig('merge')}>
            <b>{t('settings.importMerge')}</b>
            <div className="text-adaptive-muted">{t('settings.importMergeDesc')}</div>
          </BusyButton>
          <BusyButton className="btn btn-danger settings-choice" onPress={() => transfer.importConfig('overwrite')}>
            <b>{t('settings.importOverwrite')}</b>
            <div>{t('settings.importOverwriteDesc')}</div>
          </BusyButton>
          <div className="dialog-buttons">
            <button type="button" className="btn" onClick={closeImport}>
              {t('common.cancel')}
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
