import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import Dialog from './Dialog';

export interface PendingQuestion {
  message: string; // the question, the dialog's title
  detail?: string; // shown pre-formatted under it (the paths concerned)
  action(): void;
}

interface Props {
  pending: PendingQuestion | null;
  onClose(): void;
  confirmLabel?: string; // "Delete" unless given
  destructive?: boolean; // the deletion cannot be undone: the focus opens on Cancel (see Dialog)
  testId?: string;
  detailTestId?: string;
  detailClassName?: string;
  children?: ReactNode; // further content under the detail
}

// The confirmation of a deletion with its detail: the question as the title, the detail, Cancel
// and a red confirming button; Escape cancels, Enter confirms. It closes before the action runs.
export default function ConfirmPanel({ pending, onClose, confirmLabel, destructive = false, testId, detailTestId, detailClassName, children }: Props) {
  const { t } = useTranslation();
  if (!pending) return null;
  return (
    <Dialog
      title={pending.message}
      role="alertdialog"
      confirmLabel={confirmLabel ?? t('common.delete')}
      danger
      destructive={destructive}
      onCancel={onClose}
      onConfirm={() => {
        onClose();
        pending.action();
      }}
      testId={testId}
    >
      {pending.detail ? (
        <pre className={detailClassName} data-testid={detailTestId}>
          {pending.detail}
        </pre>
      ) : null}
      {children}
    </Dialog>
  );
}
