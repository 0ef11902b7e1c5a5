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
  children: ReactNode;
}

// A button that starts something: it sends at most one call per press until its run has ended.
// A click while the previous call is unsettled, or while `busy`, does nothing.
export default function BusyButton({ onPress, busy = false, busyContent, spinner = false, children, type = 'button', ...rest }: Props) {
  const guard = useRef(createPressGuard());
  const press = () => {
    if (busy) return;
    guard.current.press(onPress)?.catch(() => {});
  };
  const content = busy && busyContent !== undefined ? (
    <>
      {spinner && <Spinner tone="current" />}
      {busyContent}
    </>
  ) : (
    children
  );
  return (
    <button type={type} {...rest} onClick={press}>
      {content}
    </button>
  );
}
