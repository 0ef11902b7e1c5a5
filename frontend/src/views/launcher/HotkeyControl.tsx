import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import type { ToastKind } from '../../components/Toasts';
import Toolbar from '../../components/Toolbar';
import { useCommand } from '../../store/useCommand';
import { hotkeyText, textColumns } from './launcherModel';

// The global hotkey: shown as a button; a click captures the next key combination.
export default function HotkeyControl({ toast }: { toast(text: string, kind: ToastKind): void }) {
  const { t } = useTranslation();
  const stored = useCommand<string | null>('launcher_get_hotkey', { initial: '', onMount: {} });
  const setter = useCommand<unknown>('launcher_set_hotkey', { initial: null });
  const [capturing, setCapturing] = useState(false);
  const [captured, setCaptured] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const hotkey = typeof stored.data === 'string' ? stored.data : '';
  const saving = setter.loading;

  useEffect(() => {
    if (capturing) field.current?.focus();
  }, [capturing]);

  // Every press stays in the field: the frame's zoom keys and the rest never see it.
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    e.stopPropagation();
    const text = hotkeyText(e);
    if (text !== null) setCaptured(text);
  };

  const store = async (shortcut: string) => {
    const outcome = await setter.run({ shortcut });
    if (outcome.status === 'error') toast(String(outcome.error), 'error');
    if (outcome.status !== 'ok') return;
    stored.set(shortcut);
    setCapturing(false);
    setCaptured('');
    if (shortcut === '') toast(t('quickLauncher.hotkeyDisabled'), 'success');
    else toast(t('quickLauncher.hotkeySaved', { hotkey: shortcut }), 'success');
  };

  if (!capturing) {
    return (
      <button
        type="button"
        className="btn ql-hotkey"
        data-testid="ql-hotkey"
        title={t('quickLauncher.hotkeyHint')}
        onClick={() => {
          setCaptured(hotkey);
          setCapturing(true);
        }}
      >
        ⌨️ {hotkey ? <span className="ql-mono">{hotkey}</span> : t('quickLauncher.hotkeyNone')}
      </button>
    );
  }
  return (
    <Toolbar testId="ql-hotkey-capture">
      <input
        ref={field}
        readOnly
        className="ql-mono ql-hotkey-field"
        aria-label={t('quickLauncher.ariaHotkey')}
        placeholder={t('quickLauncher.hotkeyPressKeys')}
        value={captured}
        // As wide as the combination (or the placeholder) and a caret: never cut at its start.
        style={{ width: `${Math.max(textColumns(captured), textColumns(t('quickLauncher.hotkeyPressKeys'))) + 1}ch` }}
        onKeyDown={onKeyDown}
      />
      <button type="button" className="btn btn-primary" disabled={saving || captured === ''} onClick={() => store(captured)}>
        {t('quickLauncher.save')}
      </button>
      <button type="button" className="btn" disabled={saving} onClick={() => store('')}>
        {t('quickLauncher.hotkeyDisable')}
      </button>
      <button
        type="button"
        className="btn"
        disabled={saving}
        onClick={() => {
          setCapturing(false);
          setCaptured('');
        }}
      >
        {t('quickLauncher.cancel')}
      </button>
    </Toolbar>
  );
}
