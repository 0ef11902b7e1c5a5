import { useTranslation } from 'react-i18next';
import { normalizeZoom, SET_ZOOM_EVENT, ZOOM_DEFAULT, ZOOM_MAX, ZOOM_MIN, ZOOM_STEP } from '../../frame/zoom';
import { LANGUAGES, setLanguage, type LanguageCode } from '../../i18n';
import { useAppStore } from '../../store/appStore';
import { ACCENTS, accentById, THEMES } from '../../store/themes';
import { opaque, zoomPercent, type SettingsAction, type SettingsState } from './settingsModel';
import type { Later } from './useTimers';

const LANGUAGE_NOTE_MS = 2000;

interface Props {
  state: SettingsState;
  dispatch(action: SettingsAction): void;
  later: Later;
  alive(): boolean;
}

// Language, theme, accent colour and the page zoom.
export default function AppearancePanel({ state, dispatch, later, alive }: Props) {
  const { t } = useTranslation();
  const theme = useAppStore((s) => s.theme);
  const accent = useAppStore((s) => s.accent);
  const { zoom } = state;

  const chooseLanguage = async (code: LanguageCode) => {
    dispatch({ type: 'languageSwitching' });
    await setLanguage(code);
    if (!alive()) return;
    dispatch({ type: 'languageSwitched', code });
    later(() => dispatch({ type: 'languageNoteEnded' }), LANGUAGE_NOTE_MS);
  };

  const askZoom = (factor: number) => {
    const next = normalizeZoom(factor);
    dispatch({ type: 'set', field: 'zoom', value: next });
    window.dispatchEvent(new CustomEvent(SET_ZOOM_EVENT, { detail: next }));
  };

  return (
    <div className="settings-panel">
      <section>
        <h2>{t('settings.language')}</h2>
        <div className="settings-grid3">
          {LANGUAGES.map((l) => (
            <button
              key={l.code}
              type="button"
              className={state.language === l.code ? 'btn btn-primary' : 'btn'}
              disabled={state.switching}
              onClick={() => chooseLanguage(l.code)}
            >
              {l.label}
            </button>
          ))}
        </div>
        {state.languageNote && <div className="text-success settings-note">{t('settings.languageChanged')}</div>}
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
  );
}
