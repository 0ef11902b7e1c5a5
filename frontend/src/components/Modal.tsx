import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { initialFocus, nextInside } from './focus';
import './shared.css';
import { useDialogKeys } from './useDialogKeys';

export interface ModalProps {
  children: ReactNode;
  // "alertdialog" for a confirmation, else "dialog".
  role?: 'dialog' | 'alertdialog';
  // The dialog's name: `title` is drawn as its title line (class "dialog-title"); or `labelledBy`
  // names the id of an element inside `children` that holds the title; or `label` is the name.
  title?: ReactNode;
  labelledBy?: string;
  label?: string;
  // The dialog keys, each only when given: Escape calls onEscape, Enter calls onEnter (unless
  // enterEnabled is false, or the focus is in a multi-line field; see useDialogKeys).
  onEscape?(): void;
  onEnter?(): void;
  enterEnabled?: boolean;
  className?: string; // of the dialog box; "dialog" unless given
  backdropClassName?: string; // of the backdrop; "dialog-backdrop" unless given
  testId?: string;
  backdropTestId?: string;
}

// The open modals, the topmost last: only the topmost keeps the focus inside itself.
const stack: HTMLElement[] = [];

const nothing = () => {};

// A modal dialog as the WAI-ARIA dialog pattern has it: role, aria-modal and a name; the focus
// moves into it when it opens (see initialFocus), Tab and Shift+Tab stay inside it, and the focus
// goes back to the element that had it before (its opener) when it closes. Render it while the
// dialog is shown; it has no open flag of its own.
export default function Modal({
  children,
  role = 'dialog',
  title,
  labelledBy,
  label,
  onEscape,
  onEnter,
  enterEnabled = true,
  className = 'dialog',
  backdropClassName = 'dialog-backdrop',
  testId,
  backdropTestId,
}: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // The opener is read at the first render, before a field with autoFocus takes the focus.
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  if (opener.current === undefined) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const keyed = onEscape !== undefined || onEnter !== undefined;
  useDialogKeys(keyed, onEscape ?? nothing, onEnter, enterEnabled);

  useLayoutEffect(() => {
    const root = box.current;
    if (!root) return;
    const from = opener.current;
    stack.push(root);
    if (!root.contains(document.activeElement)) initialFocus(root).focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || stack[stack.length - 1] !== root) return;
      const next = nextInside(root, document.activeElement, event.shiftKey);
      if (next) {
        event.preventDefault();
        next.focus();
      }
    };
    // A click on the backdrop or a focus moved by code from outside: back into the dialog.
    const onFocusIn = (event: FocusEvent) => {
      if (stack[stack.length - 1] !== root) return;
      if (event.target instanceof Node && !root.contains(event.target)) initialFocus(root).focus();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn);
      const at = stack.lastIndexOf(root);
      if (at >= 0) stack.splice(at, 1);
      // Back to the opener while it is still in the page (a deleted entry's button is not).
      const now = document.activeElement;
      if (from && from.isConnected && !root.contains(from) && (now === null || now === document.body || root.contains(now))) from.focus();
    };
  }, []);

  // A field that appears after the dialog opened (a form drawn once its data came) keeps the focus
  // where it is; only a dialog that holds the focus on itself passes it on to its first field.
  useEffect(() => {
    const root = box.current;
    if (root && document.activeElement === root) {
      const target = initialFocus(root);
      if (target !== root) target.focus();
    }
  });

  const named = title !== undefined ? titleId : labelledBy;
  return (
    <div className={backdropClassName} data-testid={backdropTestId}>
      <div
        ref={box}
        className={className}
        role={role}
        aria-modal="true"
        aria-labelledby={named}
        aria-label={named ? undefined : label}
        tabIndex={-1}
        data-testid={testId}
      >
        {title !== undefined && (
          <div className="dialog-title" id={titleId}>
            {title}
          </div>
        )}
        {children}
      </div>
    </div>
  );
}
