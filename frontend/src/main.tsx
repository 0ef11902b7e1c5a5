import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { selectStartupLanguage, setupTranslations } from './i18n';
import { connect, hostKind, installShellHandlers } from './shell';
import { applyTheme, DEFAULT_ACCENT, DEFAULT_THEME } from './store/themes';
import './index.css';

// The page has no context menu of its own; the policy admits no inline handler, so the page's
// script cancels it.
window.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true });
installShellHandlers();
// The title bar lays its buttons out by the user agent; the window host's diagnostics show it.
if (hostKind() === 'window') console.info('kestrav: user agent ' + navigator.userAgent);

// Light until the stored theme is read.
applyTheme(DEFAULT_THEME, DEFAULT_ACCENT);

async function start() {
  try {
    await setupTranslations();
    // The stream first, so that the start-up calls already take the deferred road.
    await connect().catch((error) => console.error('event stream', error));
    await selectStartupLanguage();
  } catch (error) {
    console.error('translations', error);
  }
  createRoot(document.getElementById('root') as HTMLElement).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

start();
