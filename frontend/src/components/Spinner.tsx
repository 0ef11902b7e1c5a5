import type { ReactNode } from 'react';
import './shared.css';

interface SpinnerProps {
  // "ring": a grey ring with an accent arc (lists, buttons of a row); "current": a ring in the
  // text's colour with one open quarter (beside a busy label). Both turn once in 0.8 s.
  tone?: 'ring' | 'current';
  // "sm" 0.7rem, "md" 0.8rem.
  size?: 'sm' | 'md';
}

// A turning ring, hidden from screen readers (the text beside it says what is going on).
export function Spinner({ tone = 'ring', size = 'md' }: SpinnerProps) {
  return <span className={`ui-spinner ui-spinner-${tone} ui-spinner-${size}`} aria-hidden="true" />;
}

// Something that goes on by itself: "dot", a small green dot that fades every 1.5 s (a watched
// folder); "text", its children fading every 1.2 s (a monitoring line).
export function Pulse({ kind = 'dot', className, testId, children }: { kind?: 'dot' | 'text'; className?: string; testId?: string; children?: ReactNode }) {
  const own = kind === 'dot' ? 'ui-pulse-dot' : 'ui-pulse-text';
  return (
    <span className={className ? `${own} ${className}` : own} data-testid={testId}>
      {children}
    </span>
  );
}

export default Spinner;
