import { useTranslation } from 'react-i18next';
import { openDialog } from '../../shell';
import { outputFor, outputIn, type TabInput, type TabState } from './encryptorModel';
import { EmergencyRecoveryPanel, PasswordField, PathField } from './fields';
import { BatchPanel, copyText, EraseBox, ErasePanel, ErrorLine, ListArea, MainButton, NoteLine, ProgressBlock, ResultPanel } from './panels';
import type { useEncryptorRuns } from './useEncryptorRuns';

type Runs = ReturnType<typeof useEncryptorRuns>;
interface TabProps {
  state: TabState;
  onInput(change: TabInput): void;
  runs: Runs;
}

// A Browse button's action: the dialog for one file or folder, then `apply` with the choice.
const browse = (directory: boolean, apply: (path: string) => void) => async () => {
  const chosen = await openDialog({ directory, multiple: false }).catch(() => null);
  if (typeof chosen === 'string') apply(chosen);
};

export function EncryptTab({ state, onInput, runs }: TabProps) {
  const { t } = useTranslation();
  return (
    <>
      <PathField
        label={t('encryptor.selectFile')}
        placeholder={t('encryptor.noFileSelected')}
        value={state.path}
        editable
        onChange={(path) => onInput({ path })}
        onBrowse={browse(false, (file) => onInput({ path: file }))}
      />
      <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => onInput({ password })} />
      <EraseBox label={t('encryptor.secureErase')} state={state} onInput={onInput} />
      <ErrorLine text={state.error} />
      <MainButton busy={state.busy} busyLabel={t('encryptor.encrypting')} onRun={runs.encrypt}>
        {t('encryptor.encrypt')}
      </MainButton>
      <NoteLine text={state.note} />
      <ResultPanel state={state} done={t('encryptor.encryptDone')} />
    </>
  );
}

export function DecryptTab({ state, onInput, runs }: TabProps) {
  const { t } = useTranslation();
  return (
    <>
      <PathField
        label={t('encryptor.selectEncryptedFile')}
        placeholder={t('encryptor.noFileSelected')}
        value={state.path}
        editable
        onChange={(path) => onInput({ path })}
        onBrowse={browse(false, (file) => onInput({ path: file, output: outputFor(file) }))}
      />
      <PathField
        label={t('encryptor.outputDirectory')}
        placeholder={t('encryptor.noOutputSelected')}
        value={state.output}
        editable
        onChange={(output) => onInput({ output })}
        onBrowse={browse(true, (dir) => onInput({ output: outputIn(dir, state.path) }))}
      />
      <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => onInput({ password })} />
      <label className="enc-check">
        <input type="checkbox" aria-label={t('encryptor.deleteEncAfterDecrypt')} checked={state.deleteAfter} onChange={(e) => onInput({ deleteAfter: e.target.checked })} />{' '}
        {t('encryptor.deleteEncAfterDecrypt')}
      </label>
      <ErrorLine text={state.error} />
      {state.note && (
        <div className="enc-note-line" data-testid="enc-note">
          {state.note}
        </div>
      )}
      <MainButton busy={state.busy} busyLabel={t('encryptor.decrypting')} onRun={runs.decrypt}>
        {t('encryptor.decrypt')}
      </MainButton>
      <ResultPanel state={state} done={t('encryptor.decryptDone')} />
      <EmergencyRecoveryPanel onCopy={copyText} />
    </>
  );
}

export function BatchTab({ state, onInput, runs }: TabProps) {
  const { t } = useTranslation();
  return (
    <div className="enc-columns">
      <div className="enc-left">
        <label className="enc-label">{t('encryptor.selectFiles')}</label>
        <div className="enc-row">
          <button type="button" className="btn" onClick={() => runs.pickFiles('batch')}>
            {t('pathInput.browse')}
          </button>
          <button
            type="button"
            className="btn"
            title={t('encryptor.browseFolder', { defaultValue: 'Select folder — lists all files inside individually, each encrypted as a separate .enc file' })}
            onClick={runs.listFolder}
          >
            📁 {t('encryptor.browseFolder', { defaultValue: 'Folder' })}
          </button>
        </div>
        <div className="text-adaptive-muted enc-hint" data-testid="enc-batch-hint">
          {t('encryptor.batchHint', { defaultValue: 'Each file is encrypted individually as a .enc file. 📁 expands a folder into its files.' })}
        </div>
        <ListArea value={state.list} onInput={onInput} />
      </div>
      <div className="enc-right">
        <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => onInput({ password })} />
        <EraseBox label={t('encryptor.secureErase')} state={state} onInput={onInput} />
        <ErrorLine text={state.error} />
        <MainButton busy={state.busy} busyLabel={t('encryptor.encrypting')} onRun={runs.batch}>
          {t('encryptor.batchEncrypt')}
        </MainButton>
        <ProgressBlock state={state} />
        <NoteLine text={state.note} />
        <BatchPanel state={state} done={t('encryptor.batchDone')} countLabel={t('encryptor.encrypted')} />
      </div>
    </div>
  );
}

export function BatchDecryptTab({ state, onInput, runs }: TabProps) {
  const { t } = useTranslation();
  return (
    <div className="enc-columns">
      <div className="enc-left">
        <label className="enc-label">{t('encryptor.selectEncryptedFiles')}</label>
        <div className="enc-row">
          <button type="button" className="btn" onClick={() => runs.pickFiles('batchDecrypt')}>
            {t('pathInput.browse')}
          </button>
        </div>
        <ListArea value={state.list} onInput={onInput} />
      </div>
      <div className="enc-right">
        <PathField
          label={t('encryptor.outputDirectory')}
          placeholder={t('encryptor.noOutputSelected')}
          value={state.output}
          editable
          onChange={(output) => onInput({ output })}
          onBrowse={browse(true, (dir) => onInput({ output: dir }))}
        />
        <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => onInput({ password })} />
        <ErrorLine text={state.error} />
        <MainButton busy={state.busy} busyLabel={t('encryptor.decrypting')} onRun={runs.batchDecrypt}>
          {t('encryptor.batchDecrypt')}
        </MainButton>
        <ProgressBlock state={state} />
        <BatchPanel state={state} done={t('encryptor.batchDecryptDone')} countLabel={t('encryptor.decrypted')} />
      </div>
    </div>
  );
}

export function FolderTab({ state, onInput, runs, onChosen }: TabProps & { onChosen(path: string): void }) {
  const { t } = useTranslation();
  return (
    <>
      <PathField
        label={t('encryptor.folder')}
        placeholder={t('encryptor.noFolderSelected')}
        value={state.path}
        editable={false}
        onBrowse={browse(true, (dir) => onChosen(dir))}
      />
      <PasswordField label={t('encryptor.password')} value={state.password} onChange={(password) => onInput({ password })} />
      <EraseBox label={t('encryptor.secureEraseFolder')} state={state} onInput={onInput} />
      <div className="text-adaptive-muted enc-hint">{t('encryptor.folderHint')}</div>
      <ErrorLine text={state.error} />
      <div className="enc-row">
        <MainButton busy={state.busy} busyLabel={t('encryptor.encrypting')} onRun={runs.encryptFolder}>
          {t('encryptor.tabFolder', { defaultValue: 'Encrypt Folder' })}
        </MainButton>
        {state.busy && (
          <button type="button" className="btn" onClick={runs.cancelFolder} disabled={state.stopping}>
            {state.stopping ? t('encryptor.stopping') : `✕ ${t('diskGuard.cancel')}`}
          </button>
        )}
      </div>
      <ProgressBlock state={state} accent />
      <NoteLine text={state.note} />
      <ResultPanel state={state} done={t('encryptor.folderDone')} folder />
      <ErasePanel state={state} />
    </>
  );
}
