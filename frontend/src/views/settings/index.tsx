import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DELETE_POLICY_CHANGED, DeletePolicyBadge } from '../../components/deletePolicy';
import { normalizeZoom, parseStoredZoom, SET_ZOOM_EVENT, ZOOM_CHANGED_EVENT, ZOOM_DEFAULT, ZOOM_KEY, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP } from '../../frame/zoom';
import { currentLanguage, LANGUAGES, setLanguage, type LanguageCode } from '../../i18n';
import { appVersion, checkUpdate, downloadAndInstall, invoke, openDialog, restart, saveDialog, updatesConfigured } from '../../shell';
import { useDialogKeys } from '../../components/useDialogKeys';
import { useAppStore } from '../../store/appStore';
import { ACCENTS, accentById, THEMES } from '../../store/themes';
import {
  AUTO_CHECK_DELAY_MS,
  AUTO_UPDATE_KEY,
  autoUpdateOn,
  downloadPercent,
  exportFileName,
  JSON_FILTER,
  LAST_UPDATE_CHECK_KEY,
  opaque,
  updateCheckDue,
  zoomPercent,
  type ImportResult,
} from './settingsModel';
import './settings.css';
import { k } from '../../i18n/keys';

type Tab = 'appearance' | 'data' | 'system' | 'about';
const TABS: [Tab, string, string][] = [
  ['appearance', '🎨', k('settings.tabAppearance')],
  ['data', '📦', k('settings.tabData')],
  ['system', '⚙️', k('settings.tabSystem')],
  ['about', 'ℹ️', k('settings.tabAbout')],
];

const LANGUAGE_NOTE_MS = 2000;
const EXPORT_NOTE_MS = 3000;
const IMPORT_NOTE_MS = 5000;
const UP_TO_DATE_MS = 3000;
const UPDATE_ERROR_MS = 8000;
const HELP_DESK = 'support@kestrav.app';

type UpdateState = 'idle' | 'checking' | 'available' | 'downloading' | 'up-to-date' | 'error';

// Timers the view starts, all cleared when it unmounts.
function useTimers() {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const set = timers.current;
    return () => {
      for (const id of set) clearTimeout(id);
      set.clear();
    };
  }, []);
  return useCallback((fn: () => void, ms: number) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
  }, []);
}

function Switch({ on, busy, onClick, label }: { on: boolean; busy?: boolean; onClick(): void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? 'switch on' : 'switch'}
      disabled={busy}
      onClick={onClick}
    >
      <span className="switch-knob" />
    </button>
  );
}

export default function SettingsView() {
  const { t } = useTranslation();
  const later = useTimers();
  const [tab, setTab] = useState<Tab>('appearance');
  const theme = useAppStore((s) => s.theme);
  const accent = useAppStore((s) => s.accent);
  const [switching, setSwitching] = useState(false);
  const [languageNote, setLanguageNote] = useState(false);
  const [language, setLanguageShown] = useState(currentLanguage());
  const [zoom, setZoomShown] = useState(ZOOM_DEFAULT);
  const [autostart, setAutostart] = useState(false);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [skipHidden, setSkipHidden] = useState(true);
  const [toTrash, setToTrash] = useState(true);
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  const [importDialog, setImportDialog] = useState(false);
  const [version, setVersion] = useState('1.0.0');
  const [elevateError, setElevateError] = useState('');
  const [updateState, setUpdateState] = useState<UpdateState>('idle');
  const [offered, setOffered] = useState('');
  const [percent, setPercent] = useState(0);
  const [updateError, setUpdateError] = useState('');
  const [confirmInstall, setConfirmInstall] = useState(false);
  const [autoUpdate, setAutoUpdate] = useState(true);
  // Whether the build has a release server; null until the shell answers.
  const [canUpdate, setCanUpdate] = useState<boolean | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    invoke<boolean>('autostart_is_enabled')
      .then((on) => mounted.current && setAutostart(on === true))
      .catch(() => {});
    appVersion()
      .then((v) => mounted.current && typeof v === 'string' && setVersion(v))
      .catch(() => {});
    updatesConfigured()
      .then((on) => mounted.current && setCanUpdate(on !== false))
      .catch(() => mounted.current && setCanUpdate(true));
    invoke<string | null>('get_preference', { key: AUTO_UPDATE_KEY })
      .then((v) => mounted.current && setAutoUpdate(autoUpdateOn(v)))
      .catch(() => {});
    invoke<string | null>('get_preference', { key: ZOOM_KEY })
      .then((text) => {
        const stored = parseStoredZoom(text);
        if (mounted.current && stored !== null) setZoomShown(stored);
      })
      .catch(() => {});
    const onZoom = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (typeof detail === 'number') setZoomShown(detail);
    };
    window.addEventListener(ZOOM_CHANGED_EVENT, onZoom);
    return () => {
      mounted.current = false;
      window.removeEventListener(ZOOM_CHANGED_EVENT, onZoom);
    };
  }, []);

  // The automatic update check, once a day, 5 seconds after the view opens; silent on failure.
  useEffect(() => {
    later(async () => {
      try {
        // A build without a release server has nothing to ask.
        if ((await updatesConfigured().catch(() => true)) === false) return;
        const enabled = await invoke<string | null>('get_preference', { key: AUTO_UPDATE_KEY }).catch(() => 'true');
        if (!mounted.current || !autoUpdateOn(enabled)) return;
        const last = await invoke<string | null>('get_preference', { key: LAST_UPDATE_CHECK_KEY }).catch(() => '0');
        if (!mounted.current || !updateCheckDue(last, Date.now())) return;
        const info = await checkUpdate();
        stampUpdateCheck();
        if (info && mounted.current) {
          setOffered(info.version);
          setUpdateState('available');
        }
      } catch {
        // the automatic check never shows a failure
      }
    }, AUTO_CHECK_DELAY_MS);
  }, [later]);

  // The System tab re-reads its two switches whenever it opens.
  useEffect(() => {
    if (tab !== 'system') return;
    invoke<boolean>('get_skip_hidden_files')
      .then((v) => mounted.current && setSkipHidden(v === true))
      .catch(() => {});
    invoke<boolean>('get_delete_to_trash')
      .then((v) => mounted.current && setToTrash(v === true))
      .catch(() => {});
  }, [tab]);

  const chooseLanguage = async (code: LanguageCode) => {
    setSwitching(true);
    await setLanguage(code);
    if (!mounted.current) return;
    setSwitching(false);
    setLanguageShown(code);
    setLanguageNote(true);
    later(() => setLanguageNote(false), LANGUAGE_NOTE_MS);
  };

  const stampUpdateCheck = () => {
    invoke('set_preference', { key: LAST_UPDATE_CHECK_KEY, value: String(Date.now()) }).catch(() => {});
  };

  const askZoom = (factor: number) => {
    const next = normalizeZoom(factor);
    setZoomShown(next);
    window.dispatchEvent(new CustomEvent(SET_ZOOM_EVENT, { detail: next }));
  };

  const exportConfig = async () => {
    setExporting(true);
    setMessage(null);
    try {
      const config = await invoke('config_export');
      const content = JSON.stringify(config, null, 2);
      const path = await saveDialog({ defaultPath: exportFileName(), filters: JSON_FILTER });
      if (path) {
        await invoke('write_text_file', { path, content });
        if (!mounted.current) return;
        setMessage({ text: t('settings.exportSuccess'), error: false });
        later(() => setMessage(null), EXPORT_NOTE_MS);
      }
    } catch (e) {
      if (mounted.current) setMessage({ text: String(e), error: true });
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  const importConfig = async (mode: 'merge' | 'overwrite') => {
    setImportDialog(false);
    setMessage(null);
    setImporting(true);
    try {
      const path = await openDialog({ multiple: false, filters: JSON_FILTER });
      if (typeof path !== 'string') return;
      const text = await invoke<string>('read_text_file', { path });
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch (e) {
        throw e instanceof Error ? e.message : String(e);
      }
      const result = await invoke<ImportResult>('config_import', { config: parsed, mode });
      if (!mounted.current) return;
      setMessage({
        text: t('settings.importSuccess', {
          launcher: result.launcher_imported ?? 0,
          rules: result.rules_imported ?? 0,
          dirs: result.virtual_dirs_imported ?? 0,
          refs: result.virtual_refs_imported ?? 0,
        }),
        error: false,
      });
      later(() => setMessage(null), IMPORT_NOTE_MS);
    } catch (e) {
      if (mounted.current) setMessage({ text: t('common.importFailed', { detail: String(e) }), error: true });
    } finally {
      if (mounted.current) setImporting(false);
    }
  };

  const toggleAutostart = async () => {
    setAutostartBusy(true);
    try {
      await invoke(autostart ? 'autostart_disable' : 'autostart_enable');
      if (mounted.current) setAutostart(!autostart);
    } catch {
      // the switch stays as it was
    } finally {
      if (mounted.current) setAutostartBusy(false);
    }
  };

  const toggleSkipHidden = () => {
    const next = !skipHidden;
    setSkipHidden(next);
    invoke('set_skip_hidden_files', { skip: next }).catch(() => {});
  };

  const toggleTrash = () => {
    const next = !toTrash;
    setToTrash(next);
    invoke('set_delete_to_trash', { enabled: next })
      .then(() => window.dispatchEvent(new Event(DELETE_POLICY_CHANGED)))
      .catch(() => {});
  };

  // A failed elevated start restarts nothing: a restart would end running tasks for nothing.
  const restartElevated = async () => {
    setElevateError('');
    try {
      await invoke('restart_elevated');
    } catch (e) {
      if (mounted.current) setElevateError(String(e));
    }
  };

  const failUpdate = (text: string) => {
    setUpdateState('error');
    setUpdateError(text);
    later(() => {
      setUpdateState((state) => (state === 'error' ? 'idle' : state));
      setUpdateError('');
    }, UPDATE_ERROR_MS);
  };

  const checkForUpdate = async () => {
    setUpdateState('checking');
    setPercent(0);
    setUpdateError('');
    try {
      const info = await checkUpdate();
      stampUpdateCheck();
      if (!mounted.current) return;
      if (info) {
        setOffered(info.version);
        setUpdateState('available');
        setConfirmInstall(true);
      } else {
        setUpdateState('up-to-date');
        later(() => setUpdateState((state) => (state === 'up-to-date' ? 'idle' : state)), UP_TO_DATE_MS);
      }
    } catch (e) {
      if (mounted.current) failUpdate(String(e));
    }
  };

  const cancelInstall = () => {
    setConfirmInstall(false);
    setUpdateState('idle');
  };

  const installUpdate = async () => {
    setConfirmInstall(false);
    setUpdateState('downloading');
    setPercent(0);
    let total = 0;
    let received = 0;
    try {
      await downloadAndInstall(offered, (event) => {
        if (!mounted.current) return;
        if (event.event === 'Started') {
          total = event.content_length ?? 0;
        } else if (event.event === 'Progress') {
          received += event.chunk_length;
          setPercent(downloadPercent(received, total));
        } else {
          setPercent(100);
        }
      });
      await restart();
    } catch (e) {
      if (mounted.current) failUpdate(String(e));
    }
  };

  useDialogKeys(confirmInstall, cancelInstall, installUpdate);

  const toggleAutoUpdate = () => {
    const next = !autoUpdate;
    setAutoUpdate(next);
    invoke('set_preference', { key: AUTO_UPDATE_KEY, value: next ? 'true' : 'false' }).catch(() => {});
  };

  const updateButton =
    updateState === 'checking'
      ? t('settings.updateChecking')
      : updateState === 'downloading'
        ? `${t('settings.updateDownloading')} ${percent}%`
        : t('settings.updateCheck');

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
            onClick={() => setTab(id)}
          >
            <span className="emoji">{icon}</span> {t(key)}
          </button>
        ))}
      </div>

      {tab === 'appearance' && (
        <div className="settings-panel">
          <section>
            <h2>{t('settings.language')}</h2>
            <div className="settings-grid3">
              {LANGUAGES.map((l) => (
                <button
                  key={l.code}
                  type="button"
                  className={language === l.code ? 'btn btn-primary' : 'btn'}
                  disabled={switching}
                  onClick={() => chooseLanguage(l.code)}
                >
                  {l.label}
                </button>
              ))}
            </div>
            {languageNote && <div className="text-success settings-note">{t('settings.languageChanged')}</div>}
          </section>
          <section>
            <h2>{t('settings.theme')}</h2>
            <div className="settings-grid2">
              {THEMES.map((th) => (
                <button key={th.id} type="button" className="btn settings-theme" data-theme-id={th.id} onClick={() => useAppStore.getState().setTheme(th.id)}>
                  <span className="settings-swatch" style={{ background: opaque(th.bg) }}>
                    <span className="settings-swatch-strip" style={{ background: opaque(th.sidebar) }} />
                  </span>
                  {t(th.labelKey)}
                  {theme === th.id && ' ✓'}
                </button>
              ))}
            </div>
          </section>
          <section>
            <h2>{t('settings.accentColor')}</h2>
            <div className="settings-accents">
              {ACCENTS.map((a) => (
                <button
                  key={a.id}
                  type="button"
                  className={accent === a.id ? 'settings-accent current' : 'settings-accent'}
                  style={{ background: a.color }}
                  title={t(a.labelKey)}
                  aria-label={t(a.labelKey)}
                  onClick={() => useAppStore.getState().setAccent(a.id)}
                >
                  {accent === a.id ? '✓' : ''}
                </button>
              ))}
              <span className="text-adaptive-secondary">{t(accentById(accent).labelKey)}</span>
            </div>
          </section>
          <section>
            <h2>{t('settings.uiZoom', { defaultValue: 'Interface Zoom' })}</h2>
            <div className="settings-zoom">
              <button type="button" className="btn" disabled={zoom <= ZOOM_MIN} onClick={() => askZoom(zoom - ZOOM_STEP)}>
                −
              </button>
              <span className="settings-zoom-value" data-testid="zoom-value">
                {zoomPercent(zoom)}
              </span>
              <button type="button" className="btn" disabled={zoom >= ZOOM_MAX} onClick={() => askZoom(zoom + ZOOM_STEP)}>
                ＋
              </button>
              <button type="button" className="btn" onClick={() => askZoom(ZOOM_DEFAULT)}>
                {t('settings.uiZoomReset', { defaultValue: 'Reset' })}
              </button>
            </div>
            <div className="text-adaptive-muted">
              {t('settings.uiZoomHint', { defaultValue: 'Tip: Ctrl/Cmd and +, −, 0, or Ctrl/Cmd + mouse wheel.' })}
            </div>
          </section>
        </div>
      )}

      {tab === 'data' && (
        <div className="settings-panel">
          <section>
            <h2>{t('settings.configBackup')}</h2>
            <div className="text-adaptive-muted">{t('settings.configBackupHint')}</div>
            <div className="settings-row">
              <button type="button" className="btn" disabled={exporting} onClick={exportConfig}>
                {exporting ? '...' : '📤 ' + t('settings.exportConfig')}
              </button>
              <button type="button" className="btn" disabled={importing} onClick={() => setImportDialog(true)}>
                {importing ? '...' : '📥 ' + t('settings.importConfig')}
              </button>
            </div>
            {message && (
              <div className={message.error ? 'text-error settings-note' : 'text-success settings-note'} data-testid="data-message">
                {message.text}
              </div>
            )}
          </section>
        </div>
      )}

      {tab === 'system' && (
        <div className="settings-panel">
          <section>
            <h2>{t('settings.autostart', { defaultValue: 'Startup' })}</h2>
            <div className="settings-line">
              <div>
                <div>{t('settings.autostartLabel', { defaultValue: 'Launch at login' })}</div>
                <div className="text-adaptive-muted">{t('settings.autostartHint')}</div>
              </div>
              <Switch on={autostart} busy={autostartBusy} onClick={toggleAutostart} label={t('settings.autostartLabel')} />
            </div>
          </section>
          <section>
            <h2>{t('settings.fileProcessing')}</h2>
            <div className="settings-line">
              <div>
                <div>{t('settings.skipHiddenFiles')}</div>
                <div className="text-adaptive-muted">{t('settings.skipHiddenFilesHint')}</div>
              </div>
              <Switch on={skipHidden} onClick={toggleSkipHidden} label={t('settings.skipHiddenFiles')} />
            </div>
            <div className="settings-line">
              <div>
                <div>{t('settings.deleteToTrash')}</div>
                <div className="text-adaptive-muted">{t('settings.deleteToTrashHint')}</div>
              </div>
              <Switch on={toTrash} onClick={toggleTrash} label={t('settings.deleteToTrash')} />
            </div>
            <DeletePolicyBadge />
          </section>
          <section>
            <h2>{t('settings.permissions')}</h2>
            <div className="text-adaptive-muted">{t('settings.permissionsHint')}</div>
            <button type="button" className="btn" onClick={restartElevated}>
              {'🛡️ ' + t('settings.restartAsAdmin')}
            </button>
            {elevateError !== '' && (
              <div className="text-error settings-note" data-testid="elevate-error">
                {elevateError}
              </div>
            )}
          </section>
        </div>
      )}

      {tab === 'about' && (
        <div className="settings-panel settings-about">
          <img src="/logo.svg" width={48} height={48} alt="" />
          <div className="settings-product">Kestrav</div>
          <div className="text-adaptive-secondary" data-testid="version">
            {'v' + version}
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
              <Switch on={autoUpdate} onClick={toggleAutoUpdate} label={t('settings.autoUpdate')} />
            </div>
            <button
              type="button"
              className="btn"
              data-testid="update-check"
              disabled={canUpdate === false || updateState === 'checking' || updateState === 'downloading'}
              onClick={checkForUpdate}
            >
              {updateButton}
            </button>
            {canUpdate === false && (
              <div className="text-adaptive-muted" data-testid="update-not-configured">
                {t('settings.updateNotConfigured')}
              </div>
            )}
            <div data-testid="update-status" data-state={updateState}>
              {updateState === 'up-to-date' && <div className="text-success">{t('settings.updateUpToDate')}</div>}
              {updateState === 'available' && (
                <div className="text-info">{t('settings.updateAvailable', { version: offered })}</div>
              )}
              {updateState === 'error' && (
                <div className="text-error">
                  {t('settings.updateError')}
                  <div className="settings-mono" data-testid="update-error">
                    {updateError}
                  </div>
                </div>
              )}
            </div>
            {updateState === 'downloading' && (
              <div className="settings-progress" data-testid="update-progress">
                <div className="settings-progress-bar" style={{ width: `${percent}%` }} />
              </div>
            )}
          </section>
        </div>
      )}

      {confirmInstall && (
        <div className="dialog-backdrop">
          <div className="dialog" role="dialog" aria-modal="true" data-testid="update-confirm">
            <div className="dialog-title">
              <span className="emoji">🔄</span> {t('settings.updateAvailable', { version: offered })}
            </div>
            <div className="dialog-text">
              {t('settings.updateConfirmDesc', {
                defaultValue: 'The app will download and restart automatically after installation.',
              })}
            </div>
            <div className="dialog-buttons">
              <button type="button" className="btn" onClick={cancelInstall}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn btn-primary" onClick={installUpdate}>
                {t('settings.updateInstall', { defaultValue: 'Install Now' })}
              </button>
            </div>
          </div>
        </div>
      )}

      {importDialog && (
        <div className="dialog-backdrop">
          <div className="dialog" role="dialog" aria-modal="true" data-testid="import-mode">
            <div className="dialog-title">{t('settings.importModeTitle')}</div>
            <div className="dialog-text">{t('settings.importModeHint')}</div>
            <button type="button" className="btn settings-choice" onClick={() => importConfig('merge')}>
              <b>{t('settings.importMerge')}</b>
              <div className="text-adaptive-muted">{t('settings.importMergeDesc')}</div>
            </button>
            <button type="button" className="btn btn-danger settings-choice" onClick={() => importConfig('overwrite')}>
              <b>{t('settings.importOverwrite')}</b>
              <div>{t('settings.importOverwriteDesc')}</div>
            </button>
            <div className="dialog-buttons">
              <button type="button" className="btn" onClick={() => setImportDialog(false)}>
                {t('common.cancel')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
