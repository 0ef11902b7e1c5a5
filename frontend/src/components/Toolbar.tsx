import type { HTMLAttributes, ReactNode } from 'react';
import './shared.css';

interface ToolbarProps extends HTMLAttributes<HTMLDivElement> {
  // 0.5rem between the controls instead of 0.4rem.
  wide?: boolean;
  testId?: string;
  children: ReactNode;
}

// A line of controls, centred on one axis, wrapping when the view is narrow.
export default function Toolbar({ wide = false, testId, className, children, ...rest }: ToolbarProps) {
  const own = wide ? 'ui-toolbar ui-toolbar-wide' : 'ui-toolbar';
  return (
    <div className={className ? `${own} ${className}` : own} data-testid={testId} {...rest}>
      {children}
    </div>
  );
}

// Pushes what follows it to the toolbar's end.
export function Spacer() {
  return <div className="ui-spacer" />;
}

interface SelectAllProps {
  label: string; // the visible text, "Select all"; the count follows in brackets
  ariaLabel: string; // the checkbox's own name
  count: number; // how many the list holds
  checked: boolean;
  onToggle(): void;
  // The line after it while some are ticked ("3 selected").
  selectedText?: string;
  disabled?: boolean;
}

// The select-all checkbox of a list's toolbar, with the count and the "… selected" text.
export function SelectAll({ label, ariaLabel, count, checked, onToggle, selectedText, disabled }: SelectAllProps) {
  return (
    <>
      <label>
        <input type="checkbox" aria-label={ariaLabel} checked={checked} disabled={disabled} onChange={onToggle} /> {label} ({count})
      </label>
      {selectedText ? <span>{selectedText}</span> : null}
    </>
  );
}
