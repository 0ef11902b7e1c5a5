// Pieces the cleaning module's own tabs share: the alert line, the confirmation with its
// pre-formatted detail, the progress block, the busy label of a button and a windowed list.

import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import Dialog from '../../components/Dialog';
import { plainText } from '../../i18n/plain';
import type { ProgressEvent } from '../../store/tasks';
import { percentOf } from './cleanModel';

// The message as it came, with a close button.
export function CleanAlert({ message, onClose }: { message: string; onClose(): void }) {
  const { t } = useTranslation();
  if (message === '') return null;
  return (
    <div className="dg-alert" role="alert" data-testid="ce-alert">
      <div className="dg-alert-text">{message}</div>
      <button type="button" className="btn-icon" onClick={onClose} aria-label={t('common.close')} title={t('common.close')}>
        ✕
      </button>
    </div>
  );
}

export interface PendingClean {
  message: string;
  detail?: string;
  action(): void;
}

// Cancel and Delete; Escape cancels and Enter confirms. The dialog closes before the action runs.
export function CleanConfirm({ pending, onClose }: { pending: PendingClean | null; onClose(): void }) {
  const { t } = useTranslation();
  if (!pending) return null;
  return (
    <Dialog
      title={pending.message}
      confirmLabel={t('common.delete')}
      danger
      onCancel={onClose}
      onConfirm={() => {
        onClose();
        pending.action();
      }}
      testId="ce-confirm"
    >
      {pending.detail ? (
        <pre className="ce-detail" data-testid="ce-confirm-detail">
          {pending.detail}
        </pre>
      ) : null}
    </Dialog>
  );
}

export function stageText(stage: string): string {
  return plainText('cleanEngine', 'stage_' + stage) ?? stage;
}

export function CleanProgress({ event }: { event: { processed_files: number; total_files: number; stage: string } | ProgressEvent | null }) {
  const { t } = useTranslation();
  const pct = event ? percentOf(event.processed_files, event.total_files) : 0;
  return (
    <div className="dg-progress" data-testid="ce-progress">
      <div className="dg-progress-line">
        <span data-testid="ce-stage">{event ? stageText(event.stage) : t('cleanEngine.processing')}</span>
        <span>{(event?.processed_files ?? 0) + ' / ' + (event?.total_files ?? 0)}</span>
      </div>
      <div className="dg-bar">
        <div className="dg-bar-fill" style={{ width: pct + '%' }} />
      </div>
    </div>
  );
}

export function Busy({ on, label, children }: { on: boolean; label: string; children: ReactNode }) {
  if (!on) return <>{children}</>;
  return (
    <>
      <span className="dg-spinner" aria-hidden="true" />
      {label}
    </>
  );
}

// Rows of one fixed height in a box of their own that scrolls: only the rows in sight and a few
// on either side are in the page, so a result of 50,000 costs no more to draw, tick or disable
// than one of 50. WINDOW_ROW_HEIGHT is the rows' CSS height (.ce-row in cleanengine.css).
export const WINDOW_ROW_HEIGHT = 52;
const WINDOW_ROWS = 12;
const OVERSCAN = 8;

export function WindowedRows<T>({ items, render, testId }: { items: readonly T[]; render(item: T): ReactNode; testId?: string }) {
  const [top, setTop] = useState(0);
  const height = WINDOW_ROWS * WINDOW_ROW_HEIGHT;
  const first = Math.max(0, Math.floor(top / WINDOW_ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(items.length, Math.ceil((top + height) / WINDOW_ROW_HEIGHT) + OVERSCAN);
  return (
    <div className="ce-window" style={{ height: Math.min(items.length * WINDOW_ROW_HEIGHT, height) }} onScroll={(e) => setTop(e.currentTarget.scrollTop)} data-testid={testId}>
      <div className="ce-window-all" style={{ height: items.length * WINDOW_ROW_HEIGHT }}>
        <div className="ce-window-rows" style={{ transform: `translateY(${first * WINDOW_ROW_HEIGHT}px)` }}>
          {items.slice(first, last).map(render)}
        </div>
      </div>
    </div>
  );
}
