import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openDialog } from '../shell';
import { splitLines } from './paths';
import './pathInput.css';

export interface PathInputHandle {
  getText(): string;
  setText(text: string): void;
}

interface Props {
  defaultValue?: string;
  label?: string;
  placeholder?: string;
  disabled?: boolean;
  rows?: number;
  directory?: boolean;
  value?: string;
  onChange?(text: string): void;
  onBrowsePick?(text: string): void;
  testId?: string;
}

export const CHANGE_DELAY_MS = 150;

// The paths not yet among the current lines, in the order picked, appended to them; null when
// nothing new was picked.
export function appendPicked(current: string, picked: string[]): string | null {
  const lines = splitLines(current);
  const seen = new Set(lines);
  const added: string[] = [];
  for (const path of picked) {
    if (path === '' || seen.has(path)) continue;
    seen.add(path);
    added.push(path);
  }
  if (added.length === 0) return null;
  return [...lines, ...added].join('\n');
}

// A list of paths, one a line, with a Browse button. Owners read the text through the handle's
// getText when a button is pressed: the change callback comes only 150 ms after the last keystroke.
const PathInput = forwardRef<PathInputHandle, Props>(function PathInput(
  { defaultValue = '', label, placeholder, disabled = false, rows = 3, directory = true, value, onChange, onBrowsePick, testId },
  ref,
) {
  const { t } = useTranslation();
  const [text, setTextState] = useState(value ?? defaultValue);
  const textRef = useRef(text);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastValue = useRef(value);
  const callbacks = useRef({ onChange, onBrowsePick });
  callbacks.current = { onChange, onBrowsePick };

  const show = useCallback((next: string) => {
    textRef.current = next;
    setTextState(next);
  }, []);

  useImperativeHandle(ref, () => ({ getText: () => textRef.current, setText: show }), [show]);

  // A controlled value replaces the text only when it changed and differs from what is shown.
  useEffect(() => {
    if (value === undefined || value === lastValue.current) return;
    lastValue.current = value;
    if (value !== textRef.current) show(value);
  }, [value, show]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const typed = (next: string) => {
    show(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      callbacks.current.onChange?.(next);
    }, CHANGE_DELAY_MS);
  };

  const browse = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ directory, multiple: true });
    } catch {
      return;
    }
    if (picked === null) return;
    const next = appendPicked(textRef.current, Array.isArray(picked) ? picked : [picked]);
    if (next === null) return;
    if (timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    show(next);
    callbacks.current.onChange?.(next);
    callbacks.current.onBrowsePick?.(next);
  };

  return (
    <label className="path-input" data-testid={testId}>
      {label && <span className="path-input-label text-adaptive-secondary">{label}</span>}
      <span className="path-input-row">
        <textarea
          className="path-input-text"
          spellCheck={false}
          rows={rows}
          value={text}
          disabled={disabled}
          placeholder={placeholder ?? t('pathInput.placeholder')}
          onChange={(e) => typed(e.target.value)}
        />
        <button type="button" className="btn" disabled={disabled} onClick={browse}>
          {t('pathInput.browse')}
        </button>
      </span>
    </label>
  );
});

export default PathInput;
