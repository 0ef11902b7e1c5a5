import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import Modal from './Modal';

export interface PendingConfirm {
  message: string;
  action: () => void;
}

// A view's own confirmation: the message, cancel and a red confirm; Escape cancels, Enter
// confirms. Confirming closes the dialog first, then runs the action. `destructive`: what it
// confirms cannot be undone, and the dialog opens with the focus on Cancel (see Dialog).
export default function ConfirmDialog({ pending, onClose, destructive = false }: { pending: PendingConfirm | null; onClose(): void; destructive?: boolean }) {
  const { t } = useTranslation();
  const messageId = useId();
  if (!pending) return null;
  const confirm = () => {
    onClose();
    pending.action();
  };
  return (
    <Modal role="alertdialog" labelledBy={messageId} onEscape={onClose} onEnter={confirm} backdropTestId="confirm-dialog">
      <div className="confirm-message" id={messageId}>
        {pending.message}
      </div>
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={onClose} data-autofocus={destructive || undefined}>
          {t('common.cancel')}
        </button>
        <button type="button" className="btn btn-danger" onClick={confirm}>
          {t('common.confirm')}
        </button>
      </div>
    </Modal>
  );
}
