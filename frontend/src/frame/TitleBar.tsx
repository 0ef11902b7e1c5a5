import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { appWindow, DRAG_REGION_ATTRIBUTE } from '../shell';
import { useMaximized } from './useMaximized';

const isMac = typeof navigator !== 'undefined' && navigator.userAgent.toLowerCase().includes('mac');

function act(name: string, call: () => Promise<unknown>) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    call().catch((error) => console.error(name, error));
  };
}

export default function TitleBar() {
  const { t } = useTranslation();
  const maximized = useMaximized();
  const [hover, setHover] = useState(false);
  useEffect(() => setHover(false), [maximized]);
  const drag = { [DRAG_REGION_ATTRIBUTE]: '' };
  const minimize = act('window_minimize', appWindow.minimize);
  const maximize = act('window_maximize', appWindow.toggleMaximize);
  const close = act('window_close', appWindow.close);
  return (
    <header className="title-bar drag-region" {...drag} data-testid="title-bar">
      {isMac && (
        <div
          className="mac-buttons no-drag"
          onMouseEnter={() => setHover(true)}
          onMouseLeave={() => setHover(false)}
        >
          <button type="button" className="mac-button mac-close" aria-label={t('titleBar.close')} onClick={close}>
            {hover ? '×' : ''}
          </button>
          <button type="button" className="mac-button mac-minimize" aria-label={t('titleBar.minimize')} onClick={minimize}>
            {hover ? '−' : ''}
          </button>
          <button type="button" className="mac-button mac-maximize" aria-label={t('titleBar.maximize')} onClick={maximize}>
            {hover ? '+' : ''}
          </button>
        </div>
      )}
      <div className="title-bar-center">
        <svg className="title-bar-logo" width="22" height="22" viewBox="0 0 22 22" aria-hidden="true">
          <defs>
            <linearGradient id="kestrav-logo-gradient" x1="0" y1="0" x2="1" y2="1">
              <stop offset="0" stopColor="#6d28d9" />
              <stop offset="1" stopColor="#9333ea" />
            </linearGradient>
          </defs>
          <rect width="22" height="22" rx="6" fill="url(#kestrav-logo-gradient)" />
          <path d="M7 5.5v11M7 11l6-5.5M9 9.5l5 7" stroke="#fff" strokeWidth="2" strokeLinecap="round" fill="none" />
        </svg>
        <span className="title-bar-name">Kestrav</span>
      </div>
      {!isMac && (
        <div className="window-buttons no-drag">
          <button type="button" className="window-button" aria-label={t('titleBar.minimize')} onClick={minimize}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0 5h10" stroke="currentColor" strokeWidth="1" />
            </svg>
          </button>
          <button
            type="button"
            className="window-button"
            aria-label={t('titleBar.maximize')}
            data-maximized={maximized ? 'true' : 'false'}
            onClick={maximize}
          >
            {maximized ? (
              <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
                <path d="M2.5 0.5h7v7M0.5 2.5h7v7h-7z" stroke="currentColor" strokeWidth="1" fill="none" />
              </svg>
            ) : (
              <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
                <rect x="0.5" y="0.5" width="9" height="9" stroke="currentColor" strokeWidth="1" fill="none" />
              </svg>
            )}
          </button>
          <button type="button" className="window-button window-close" aria-label={t('titleBar.close')} onClick={close}>
            <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
              <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" strokeWidth="1" />
            </svg>
          </button>
        </div>
      )}
    </header>
  );
}
