import { useTranslation } from 'react-i18next';
import { useDialogKeys } from './useDialogKeys';

export interface PendingConfirm {
  message: string;
  action: () => void;
}

// A view's own confirmation: the message, cancel and a red confirm; Escape cancels, Enter
// confirms. Confirming closes the dialog first, then runs the action.
export default function ConfirmDialog({ pending, onClose }: { pending: PendingConfirm | null; onClose(): void }) {
  const { t } = useTranslation();
  const confirm = () => {
    if (!pending) return;
    onClose();
    pending.action();
  };
  useDialogKeys(pending !== null, onClose, confirm);
  if (!pending) return null;
  return (
    <div className="dialog-backdrop" data-testid="confirm-dialog">
      <div className="dialog" role="dialog" aria-modal="true">
        <div className="confirm-message">{pending.message}</div>
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn-danger" onClick={confirm}>
            {t('common.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
