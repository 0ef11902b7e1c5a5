import type { ReactNode } from 'react';

interface Props {
  icon?: string;
  title: string;
  hint?: string;
  compact?: boolean;
  children?: ReactNode;
}

// The block a view shows when it has nothing to list yet: an icon, a title line, an optional
// hint (line breaks kept) and optional content such as an action button.
export default function EmptyState({ icon, title, hint, compact = false, children }: Props) {
  return (
    <div className={compact ? 'empty-state empty-state-compact' : 'empty-state'} data-testid="empty-state">
      {icon && (
        <div className="empty-state-icon emoji" aria-hidden="true">
          {icon}
        </div>
      )}
      <div className="empty-state-title text-adaptive-secondary">{title}</div>
      {hint && <div className="empty-state-hint text-adaptive-muted">{hint}</div>}
      {children && <div className="empty-state-actions">{children}</div>}
    </div>
  );
}
