import { useEffect, useRef } from 'react';

// Keyboard handling of a dialog while it is shown: Escape cancels; Enter confirms unless
// `confirmEnabled` is false (the dialog is working) or the focus is in a multi-line text field,
// an element with data-dialog-ignore-enter, or on a button or link inside a dialog (which then
// answers Enter itself). Both keys suppress their default action.
export function useDialogKeys(
  open: boolean,
  onCancel: () => void,
  onConfirm?: () => void,
  confirmEnabled = true,
): void {
  const latest = useRef({ onCancel, onConfirm, confirmEnabled });
  latest.current = { onCancel, onConfirm, confirmEnabled };
  useEffect(() => {
    if (!open) return;
    const handler = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        latest.current.onCancel();
      } else if (event.key === 'Enter') {
        const focused = document.activeElement;
        if (focused instanceof HTMLTextAreaElement) return;
        if (focused && focused.closest('[data-dialog-ignore-enter]')) return;
        // A button or link of the dialog that holds the focus answers Enter itself: Cancel cancels.
        if ((focused instanceof HTMLButtonElement || focused instanceof HTMLAnchorElement) && focused.closest('[role="dialog"], [role="alertdialog"]')) return;
        const { onConfirm: confirm, confirmEnabled: enabled } = latest.current;
        if (!confirm || !enabled) return;
        event.preventDefault();
        confirm();
      }
    };
    window.addEventListener('keydown', handler);
    return () => window.removeEventListener('keydown', handler);
  }, [open]);
}
