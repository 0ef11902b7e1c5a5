import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import Modal from './Modal';

interface Props {
  title: string;
  children?: ReactNode;
  confirmLabel?: string;
  danger?: boolean;
  // "alertdialog" for a confirmation (a question whose answer deletes or replaces something).
  role?: 'dialog' | 'alertdialog';
  // false while the dialog works: Enter and the confirming button do nothing.
  confirmEnabled?: boolean;
  // The answer cannot be undone (empty the Trash, delete for good): the dialog opens with the
  // focus on Cancel, as the WAI-ARIA dialog pattern has it, so that an Enter meant for the opener
  // cancels; a click on the confirming button still confirms.
  destructive?: boolean;
  onCancel(): void;
  onConfirm(): void;
  testId?: string;
}

// A modal question with Cancel and one confirming button; Escape cancels, Enter confirms.
export default function Dialog({ title, children, confirmLabel, danger = false, role = 'dialog', confirmEnabled = true, destructive = false, onCancel, onConfirm, testId }: Props) {
  const { t } = useTranslation();
  return (
    <Modal role={role} title={title} onEscape={onCancel} onEnter={onConfirm} enterEnabled={confirmEnabled} testId={testId}>
      {children}
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={onCancel} data-autofocus={destructive || undefined}>
          {t('common.cancel')}
        </button>
        <button type="button" className={danger ? 'btn btn-danger' : 'btn btn-primary'} disabled={!confirmEnabled} onClick={onConfirm}>
          {confirmLabel ?? t('common.confirm')}
        </button>
      </div>
    </Modal>
  );
}
