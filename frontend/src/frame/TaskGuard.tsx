import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import Modal from '../components/Modal';

interface Props {
  description: string;
  onStay(): void;
  onSwitch(): void;
}

// Shown before leaving a view whose task is still running. Escape stays, Enter switches.
export default function TaskGuard({ description, onStay, onSwitch }: Props) {
  const { t } = useTranslation();
  const titleId = useId();
  return (
    <Modal role="alertdialog" labelledBy={titleId} onEscape={onStay} onEnter={onSwitch} backdropTestId="task-guard">
      <div className="dialog-icon emoji">⚠️</div>
      <div className="dialog-title" id={titleId}>
        {t('app.taskInProgress')}
      </div>
      <div className="dialog-text">{description}</div>
      <div className="dialog-text text-adaptive-muted">{t('app.taskGuardDesc')}</div>
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={onStay}>
          {t('app.stayOnPage')}
        </button>
        <button type="button" className="btn btn-primary" onClick={onSwitch}>
          {t('app.switchAnyway')}
        </button>
      </div>
    </Modal>
  );
}
