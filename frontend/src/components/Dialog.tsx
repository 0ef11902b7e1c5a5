import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useDialogKeys } from './useDialogKeys';

interface Props {
  title: string;
  children?: ReactNode;
  confirmLabel?: string;
  danger?: boolean;
  onCancel(): void;
  onConfirm(): void;
  testId?: string;
}

// A modal question with Cancel and one confirming button; Escape cancels, Enter confirms.
export default function Dialog({ title, children, confirmLabel, danger = false, onCancel, onConfirm, testId }: Props) {
  const { t } = useTranslation();
  useDialogKeys(true, onCancel, onConfirm);
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" data-testid={testId}>
        <div className="dialog-title">{title}</div>
        {children}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className={danger ? 'btn btn-danger' : 'btn btn-primary'} onClick={onConfirm}>
            {confirmLabel ?? t('common.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
