import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, listen } from './bridge.js';

// A placeholder frame until the views arrive: it asks the back-end one question and shows the
// answer, and offers the maximize command so that the window can be driven from the page.
export default function App() {
  const { t } = useTranslation();
  const [answer, setAnswer] = useState(null);
  const [error, setError] = useState(null);
  const [drop, setDrop] = useState(null);

  useEffect(() => {
    let cancelled = false;
    invoke('list_active_tasks')
      .then((value) => !cancelled && setAnswer(value))
      .catch((e) => !cancelled && setError(String(e)));
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    let unlisten = null;
    let mounted = true;
    listen('drag-drop', (event) => setDrop(event.payload?.paths ?? []))
      .then((fn) => {
        if (mounted) unlisten = fn;
        else fn();
      })
      .catch((e) => console.error('drag-drop subscription', e));
    return () => {
      mounted = false;
      if (unlisten) unlisten();
    };
  }, []);

  const maximize = () => invoke('window_maximize').catch((e) => console.error('window_maximize', e));

  return (
    <div className="shell">
      <button id="maximize" className="maximize" onClick={maximize}>
        {t('app.maximize')}
      </button>
      <main className="content">
        <h1 className="title">Kestrav</h1>
        <h2>{t('app.activeTasks')}</h2>
        {error !== null ? (
          <p id="answer-error" className="error">
            {t('app.failed', { error })}
          </p>
        ) : answer === null ? (
          <p className="waiting">{t('app.waiting')}</p>
        ) : (
          <pre id="answer" data-ready="true">
            {JSON.stringify(answer)}
          </pre>
        )}
        {drop !== null && <p id="last-drop">{t('app.lastDrop', { paths: drop.join(', ') })}</p>}
      </main>
    </div>
  );
}
