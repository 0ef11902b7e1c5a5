import { useRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { createPressGuard } from './pressGuard';
import { Spinner } from './Spinner';

interface Props extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onClick'> {
  // What a press starts; a promise keeps the button taken until it settles.
  onPress(): Promise<unknown> | unknown;
  // The run is still going after the call settled (a task that ends with its "done" event):
  // presses are ignored and `busyContent` is shown. The button is not disabled by this, so
  // that the focus stays on it; pass `disabled` for that.
  busy?: boolean;
  // Shown instead of the children while busy (or while the call is unsettled and
  // `busyWhilePending` is set); with `spinner`, after a spinner in the text's colour.
  busyContent?: ReactNode;
  spinner?: boolean;
  // Both faces drawn in one cell, the one not shown hidden: the button keeps one size, that of the
  // larger face, whether busy or not, so that nothing beside it moves when a load starts or ends.
  steady?: boolean;
  children: ReactNode;
}

// A button that starts something: it sends at most one call per press until its run has ended.
// A click while the previous call is unsettled, or while `busy`, does nothing.
export default function BusyButton({ onPress, busy = false, busyContent, spinner = false, steady = false, children, type = 'button', ...rest }: Props) {
  const guard = useRef(createPressGuard());
  const press = () => {
    if (busy) return;
    guard.current.press(onPress)?.catch(() => {});
  };
  const busyFace = (
    <>
      {spinner && <Spinner tone="current" />}
      {busyContent}
    </>
  );
  const showBusy = busy && busyContent !== undefined;
  const content = steady ? (
    <span className="ui-busy-faces">
      <span className={showBusy ? 'ui-busy-face ui-busy-face-off' : 'ui-busy-face'}>{children}</span>
      <span className={showBusy ? 'ui-busy-face' : 'ui-busy-face ui-busy-face-off'}>{busyFace}</span>
    </span>
  ) : showBusy ? (
    busyFace
  ) : (
    children
  );
  return (
    <button type={type} {...rest} onClick={press}>
      {content}
    </button>
  );
}
