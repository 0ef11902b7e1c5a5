import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { invoke } from '../../shell';
import { formatSize } from '../../store/tasks';
import { leftReasonKey, stageText, type TabInput, type TabState } from './encryptorModel';
import { PasswordField } from './fields';

export const copyText = (text: string) => navigator.clipboard?.writeText(text).catch(() => {});
const reveal = (path: string) => invoke('reveal_in_explorer', { path }).catch(() => {});

// The erase box and, while it is ticked, the password's confirmation.
export function EraseBox({ label, state, onInput }: { label: string; state: TabState; onInput(change: TabInput): void }) {
  const { t } = useTranslation();
  return (
    <>
      <label className="enc-check">
        <input type="checkbox" aria-label={label} checked={state.erase} onChange={(e) => onInput({ erase: e.target.checked })} /> {label}
      </label>
      {state.erase && <PasswordField label={t('encryptor.confirmPassword')} value={state.confirmation} onChange={(confirmation) => onInput({ confirmation })} />}
    </>
  );
}

export function ErrorLine({ text }: { text: string }) {
  if (text === '') return null;
  return (
    <div className="text-error enc-error" data-testid="enc-error">
      {text}
    </div>
  );
}

// A line that tells what a run did besides its result (an erase that left files, a name taken).
export function NoteLine({ text }: { text: string }) {
  if (text === '') return null;
  return (
    <div className="enc-note-line" data-testid="enc-note">
      {text}
    </div>
  );
}

// What a folder erase left in the folder, and why.
export function ErasePanel({ state }: { state: TabState }) {
  const { t } = useTranslation();
  const erase = state.result?.erase;
  if (!erase || (erase.complete && !erase.stopped && erase.left.length === 0)) return null;
  const reason = (r: string) => {
    const known = leftReasonKey(r);
    return known ? t(known.key, known.params) : r;
  };
  return (
    <div className="enc-note-line" data-testid="enc-erase-left">
      <div>
        {erase.refused
          ? t('encryptor.eraseRefused')
          : erase.stopped
            ? t('encryptor.eraseStopped', { count: String(erase.staying) })
            : t('encryptor.eraseLeft', { count: String(erase.staying) })}
      </div>
      {erase.left.map((entry) => (
        <div key={entry.path} className="enc-mono" data-testid="enc-left-entry">
          {entry.path} — {reason(entry.reason)}
        </div>
      ))}
      {erase.left_unnamed > 0 && <div>{t('encryptor.leftMore', { count: String(erase.left_unnamed) })}</div>}
    </div>
  );
}

export function ProgressBlock({ state, accent = false }: { state: TabState; accent?: boolean }) {
  const { t } = useTranslation();
  const progress = state.progress;
  if (!state.busy || !progress) return null;
  const stage = stageText(progress);
  return (
    <div className="enc-progress" data-testid="enc-progress" data-stage={progress.stage}>
      <div className="enc-row">
        <span data-testid="enc-progress-stage">{t(stage.key, { ...stage.params, defaultValue: progress.stage })}</span>
        {!stage.counted && (
          <span data-testid="enc-progress-count">
            {progress.processed_files}/{progress.total_files}
          </span>
        )}
      </div>
      <div className="enc-bar">
        <div
          className={accent ? 'enc-bar-fill enc-accent' : 'enc-bar-fill'}
          style={{ width: `${progress.total_files > 0 ? (progress.processed_files / progress.total_files) * 100 : 0}%` }}
        />
      </div>
    </div>
  );
}

// The result of one file or of the folder: its output with copy and reveal, and its size or
// file count.
export function ResultPanel({ state, done, folder = false }: { state: TabState; done: string; folder?: boolean }) {
  const { t } = useTranslation();
  const result = state.result;
  if (!result) return null;
  return (
    <div className="enc-result" data-testid="enc-result">
      <div className="text-success">{done}</div>
      <div className="enc-row">
        <span className="enc-mono enc-grow" data-testid="enc-output">
          {result.output_path}
        </span>
        <button type="button" className="btn-icon" title={t('common.copyPath')} onClick={() => copyText(result.output_path)}>
          📋
        </button>
        <button type="button" className="btn-icon" title={t('encryptor.openFolder')} onClick={() => reveal(result.output_path)}>
          🗂️
        </button>
      </div>
      {folder ? (
        <div>
          {t('encryptor.fileCount')}: {result.file_count ?? 0}
        </div>
      ) : (
        <div data-testid="enc-size">
          {t('encryptor.originalSize')}: {formatSize(result.original_size, 'fixed')}
        </div>
      )}
    </div>
  );
}

export function BatchPanel({ state, done, countLabel }: { state: TabState; done: string; countLabel: string }) {
  const { t } = useTranslation();
  const batch = state.batch;
  if (!batch) return null;
  return (
    <div className="enc-result" data-testid="enc-batch-result">
      <div className="text-success">{done}</div>
      <div>
        {countLabel}: {batch.count}
      </div>
      {batch.errors.length > 0 && (
        <div className="text-error" data-testid="enc-batch-errors">
          {t('encryptor.errors')}: {batch.errors.length}
          {batch.errors.every((e) => e === '') && <> · {t('encryptor.wrongPasswordOrDamaged')}</>}
          {batch.errors
            .filter((e) => e !== '')
            .map((e, i) => (
              <div key={i} className="enc-mono" data-testid="enc-batch-error">
                {e}
              </div>
            ))}
        </div>
      )}
    </div>
  );
}

// A tab's start button: disabled while its run goes, and one run per press.
export function MainButton({ busy, busyLabel, onRun, children }: { busy: boolean; busyLabel: string; onRun(): unknown; children: ReactNode }) {
  return (
    <BusyButton className="btn btn-primary" disabled={busy} busy={busy} busyContent={busyLabel} onPress={onRun}>
      {children}
    </BusyButton>
  );
}

export function ListArea({ value, onInput }: { value: string; onInput(change: TabInput): void }) {
  const { t } = useTranslation();
  return (
    <textarea
      className="enc-mono enc-list"
      aria-label={t('encryptor.ariaPaths')}
      rows={8}
      spellCheck={false}
      placeholder={t('diskGuard.multiDirPlaceholder')}
      value={value}
      onChange={(e) => onInput({ list: e.target.value })}
    />
  );
}
