import { forwardRef, type HTMLAttributes, type ReactNode } from 'react';
import './shared.css';

interface RowProps extends HTMLAttributes<HTMLDivElement> {
  // A ticked row: a blue tint. An invalid row (its target is gone): a red tint.
  selected?: boolean;
  invalid?: boolean;
  // 0.4rem above and below instead of 0.45rem.
  dense?: boolean;
  testId?: string;
  children: ReactNode;
}

function classes(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

// One entry of a list: a card-like row (surface, border, rounded) whose parts line up in a row.
// Extra classes, data-* attributes and handlers (drag and drop) pass through.
export const ListRow = forwardRef<HTMLDivElement, RowProps>(function ListRow(
  { selected = false, invalid = false, dense = false, testId, className, children, ...rest },
  ref,
) {
  return (
    <div ref={ref} className={classes('ui-row', dense && 'ui-row-dense', selected && 'ui-row-selected', invalid && 'ui-row-invalid', className)} data-testid={testId} {...rest}>
      {children}
    </div>
  );
});

// The row's text column: takes the room left, long words wrap anywhere.
export function RowText({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={classes('ui-row-text', className)}>{children}</div>;
}

// Why a row's last action left it in the list: the whole text in the error colour, wrapped under
// the row's name and path (never cut: a reason shown only in a tooltip is not read). `inline`
// draws it as a span for a row inside a label or a span.
export function RowReason({ testId, inline = false, children }: { testId?: string; inline?: boolean; children: ReactNode }) {
  const Tag = inline ? 'span' : 'div';
  return (
    <Tag className="ui-row-reason text-error" data-testid={testId}>
      {children}
    </Tag>
  );
}

// The row's buttons at its end; `wrap` lets them wrap onto a second line.
export function RowActions({ wrap = false, className, children }: { wrap?: boolean; className?: string; children: ReactNode }) {
  return <div className={classes('ui-row-actions', wrap && 'ui-row-actions-wrap', className)}>{children}</div>;
}

// The scrolling column that holds the rows; `loose` puts 0.35rem between them instead of 0.3rem.
export const List = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement> & { loose?: boolean; testId?: string }>(function List(
  { loose = false, testId, className, children, ...rest },
  ref,
) {
  return (
    <div ref={ref} className={classes('ui-list', loose && 'ui-list-loose', className)} data-testid={testId} {...rest}>
      {children}
    </div>
  );
});

export default ListRow;
