// Pieces of the disk guard that its tabs and the cleaning view's tabs share: the alert line, the
// progress block, the folder row, the Open and Folder buttons of a listed file, the
// permanent-delete question and the one-run-at-a-time guard of the buttons that start a task.

import { useCallback, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from 'i18next';
import { createPressGuard } from '../../components/pressGuard';
import { plainText } from '../../i18n/plain';
import { confirm, invoke, openDialog } from '../../shell';
import { formatSize, type ProgressEvent } from '../../store/tasks';
import { decodeAlert, permanentDeleteText } from './diskGuardModel';
import './diskguard.css';

export function AlertLine({ message, onClose }: { message: string; onClose(): void }) {
  const { t } = useTranslation();
  if (message === '') return null;
  const decoded = decodeAlert(message);
  return (
    <div className="dg-alert" role="alert" data-testid="dg-alert">
      <div className="dg-alert-body">
        <div className="dg-alert-text">{decoded.key ? t(decoded.key, decoded.params) : decoded.text}</div>
        {decoded.permissionHint && <div className="dg-alert-hint">{t('diskGuard.permissionHint')}</div>}
      </div>
      <button type="button" className="btn-icon" onClick={onClose} aria-label={t('diskGuard.closeAlert')} title={t('diskGuard.closeAlert')}>
        ✕
      </button>
    </div>
  );
}

// The stage text of a progress event: the translation under `prefix` (the namespace, or the
// parts of its find-copies table) of "stage_" + the stage, else the stage itself.
export function stageLabel(prefix: string | string[], stage: string): string {
  return plainText(prefix, 'stage_' + stage) ?? stage;
}

export function ProgressBlock({ show, event, prefix }: { show: boolean; event: ProgressEvent | null; prefix: string | string[] }) {
  const { t } = useTranslation();
  if (!show) return null;
  const pct = event && event.total_files > 0 ? Math.round((event.processed_files / event.total_files) * 100) : 0;
  return (
    <div className="dg-progress" data-testid="dg-progress">
      <div className="dg-progress-line">
        {event ? (
          <>
            <span data-testid="dg-stage">{stageLabel(prefix, event.stage)}</span>
            <span>{event.processed_files + ' / ' + event.total_files}</span>
            {event.total_bytes > 0 && (
              <span className="text-adaptive-muted">{formatSize(event.processed_bytes) + ' / ' + formatSize(event.total_bytes)}</span>
            )}
          </>
        ) : (
          <span>{t('diskGuard.processing')}</span>
        )}
      </div>
      <div className="dg-bar">
        <div className="dg-bar-fill" style={{ width: pct + '%' }} />
      </div>
    </div>
  );
}

interface FolderRowProps {
  label: string;
  value: string;
  placeholder?: string;
  buttonLabel: string;
  disabled?: boolean;
  onChange(value: string): void;
  testId?: string;
}

export function FolderRow({ label, value, placeholder, buttonLabel, disabled = false, onChange, testId }: FolderRowProps) {
  const pick = async () => {
    try {
      const picked = await openDialog({ directory: true });
      if (typeof picked === 'string' && picked !== '') onChange(picked);
    } catch {
      // no folder chosen
    }
  };
  return (
    <label className="dg-folder-row" data-testid={testId}>
      <span className="text-adaptive-secondary">{label}</span>
      <span className="dg-folder-inputs">
        <input type="text" spellCheck={false} value={value} placeholder={placeholder} disabled={disabled} onChange={(e) => onChange(e.target.value)} />
        <button type="button" className="btn" disabled={disabled} onClick={pick}>
          {buttonLabel}
        </button>
      </span>
    </label>
  );
}

// Before a deletion that has no dialog of its own: with the Trash preference on (read now), go
// on at once; off, or unreadable, ask first, since nothing can be brought back.
export async function allowDeletion(paths: string[]): Promise<boolean> {
  let toTrash = false;
  try {
    toTrash = (await invoke<boolean>('get_delete_to_trash')) === true;
  } catch {
    toTrash = false;
  }
  if (toTrash) return true;
  const text = permanentDeleteText(
    paths,
    i18n.t('diskGuard.confirmPermanentDelete', { count: paths.length }),
    i18n.t('common.deleteHintPermanent'),
  );
  return confirm(text);
}

// The Open and Folder buttons of a listed path; a failure goes to `onError` when given.
export function OpenButtons({ path, open = true, onError, titles }: { path: string; open?: boolean; onError?(text: string): void; titles?: [string, string] }) {
  const { t } = useTranslation();
  const fail = (e: unknown) => onError?.(String(e));
  return (
    <>
      {open && (
        <button type="button" className="btn-icon" title={titles?.[0]} onClick={() => invoke('open_path', { path }).catch(fail)}>
          {t('common.open')}
        </button>
      )}
      <button type="button" className="btn-icon" title={titles?.[1]} onClick={() => invoke('reveal_in_explorer', { path }).catch(fail)}>
        {t('common.folder')}
      </button>
    </>
  );
}

// One run at a time for what a tab starts (from a button or a confirmation): `guarded(fn)` runs
// `fn` unless the run of an earlier press has not settled yet, in which case the press does
// nothing; the shared press guard, for several starters of one tab.
export function useRunGuard() {
  const guard = useRef(createPressGuard());
  return useCallback(
    <A extends unknown[]>(fn: (...args: A) => unknown) =>
      async (...args: A): Promise<void> => {
        await guard.current.press(() => fn(...args));
      },
    [],
  );
}
