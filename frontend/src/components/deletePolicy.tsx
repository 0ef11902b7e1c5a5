import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../shell';

// Sent by the Settings view when the delete policy changes.
export const DELETE_POLICY_CHANGED = 'delete-policy-changed';

// Whether deletions go to the recycle bin (assumed until the back-end answers), and its hint.
export function useDeletePolicy() {
  const { t } = useTranslation();
  const [toTrash, setToTrash] = useState(true);
  const refresh = useCallback(() => {
    invoke<boolean>('get_delete_to_trash')
      .then((value) => setToTrash(value !== false))
      .catch(() => {});
  }, []);
  useEffect(() => {
    refresh();
    window.addEventListener(DELETE_POLICY_CHANGED, refresh);
    return () => window.removeEventListener(DELETE_POLICY_CHANGED, refresh);
  }, [refresh]);
  const hint = toTrash
    ? t('common.deleteHintTrash', { defaultValue: 'Files will be moved to the Recycle Bin' })
    : t('common.deleteHintPermanent', { defaultValue: 'Files will be permanently deleted' });
  return { toTrash, hint, refresh };
}

export function DeletePolicyBadge() {
  const { toTrash, hint } = useDeletePolicy();
  return (
    <div className={toTrash ? 'delete-policy' : 'delete-policy delete-policy-permanent'} data-testid="delete-policy">
      <span className="emoji" aria-hidden="true">
        {toTrash ? '♻️' : '⚠️'}
      </span>{' '}
      {hint}
    </div>
  );
}
