import { useTranslation } from 'react-i18next';
import { useDialogKeys } from '../components/useDialogKeys';

interface Props {
  description: string;
  onStay(): void;
  onSwitch(): void;
}

// Shown before leaving a view whose task is still running.
export default function TaskGuard({ description, onStay, onSwitch }: Props) {
  const { t } = useTranslation();
  useDialogKeys(true, onStay, onSwitch);
  return (
    <div className="dialog-backdrop" data-testid="task-guard">
      <div className="dialog" role="dialog" aria-modal="true">
        <div className="dialog-icon emoji">⚠️</div>
        <div className="dialog-title">{t('app.taskInProgress')}</div>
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
      </div>
    </div>
  );
}
