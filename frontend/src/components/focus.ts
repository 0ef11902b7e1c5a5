// Focus rules of a modal dialog as plain functions over the DOM: which elements Tab reaches,
// where the focus goes when the dialog opens, and where Tab and Shift+Tab lead from the focused
// element, so that the focus never leaves the dialog.

const TABBABLE = [
  'a[href]',
  'area[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  'audio[controls]',
  'video[controls]',
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]',
].join(',');

const FIELD = 'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled])';

function shown(element: HTMLElement): boolean {
  if (element.hidden || element.closest('[hidden], [inert]')) return false;
  // An element that is not drawn (display: none, or inside such an element) has no boxes.
  return element.getClientRects().length > 0;
}

// The elements inside `root` that Tab reaches, in document order (a positive tabindex is not
// used on this page and is treated as 0).
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0 && shown(el));
}

// Where the focus goes when a dialog opens: an element marked data-autofocus, else its first
// field, else the dialog itself (so that Enter and Escape reach the dialog's own keys and do not
// press a button).
export function initialFocus(root: HTMLElement): HTMLElement {
  const marked = root.querySelector<HTMLElement>('[data-autofocus]');
  if (marked && shown(marked)) return marked;
  const field = [...root.querySelectorAll<HTMLElement>(FIELD)].find((el) => el.tabIndex >= 0 && shown(el));
  return field ?? root;
}

// The element Tab (or Shift+Tab) moves to from `current`, wrapping at either end; null where
// the browser's own move stays inside the dialog anyway.
export function nextInside(root: HTMLElement, current: Element | null, backwards: boolean): HTMLElement | null {
  const list = tabbables(root);
  if (list.length === 0) return root;
  const first = list[0];
  const last = list[list.length - 1];
  const inside = current instanceof HTMLElement && root.contains(current);
  if (!inside || current === root) return backwards ? last : first;
  if (backwards && current === first) return last;
  if (!backwards && current === last) return first;
  const index = list.indexOf(current as HTMLElement);
  // An element Tab does not reach (a tabindex of -1) but which holds the focus: the next one after it.
  if (index < 0) {
    const after = list.find((el) => current.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    if (backwards) {
      const before = [...list].reverse().find((el) => current.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING);
      return before ?? last;
    }
    return after ?? first;
  }
  return null;
}
