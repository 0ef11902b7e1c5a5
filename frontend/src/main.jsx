import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App.jsx';
import { setupTranslations } from './i18n.js';
import './index.css';

// The page has no context menu of its own; the policy admits no inline handler, so the page's
// script cancels it.
window.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true });

setupTranslations()
  .catch((error) => console.error('translations', error))
  .finally(() => {
    createRoot(document.getElementById('root')).render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  });
