// Pieces the cleaning module's own tabs share: the alert line, the confirmation with its
// pre-formatted detail, the progress block and the busy label of a button.

import type { ReactNode } from 'react';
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
