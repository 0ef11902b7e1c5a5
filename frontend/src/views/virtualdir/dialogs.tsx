import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import Modal from '../../components/Modal';
import Toolbar from '../../components/Toolbar';
import { openDialog } from '../../shell';
import type { VirtualDir } from './useVirtualDir';

// The name of a new folder: Enter creates it, Escape cancels.
export function NewFolderDialog({ vd }: { vd: VirtualDir }) {
  const { t } = useTranslation();
  const { dispatch } = vd;
  const state = vd.state.newFolder;
  const enabled = !!state && !state.creating && state.name.trim() !== '';
  const cancel = () => dispatch({ type: 'newFolder', form: null });
  if (!state) return null;
  return (
    // Named after what it makes: its title line is the prompt of its one field, which has a name of its own.
    <Modal label={t('virtualDir.newFolder')} onEscape={cancel} onEnter={vd.createFolder} enterEnabled={enabled} testId="vd-new-folder">
      <div className="dialog-title">{t('virtualDir.folderName')}</div>
      <input
        aria-label={t('virtualDir.ariaFolderName')}
        placeholder={t('virtualDir.folderNamePlaceholder')}
        value={state.name}
        onChange={(e) => dispatch({ type: 'newFolderPatch', patch: { name: e.target.value } })}
      />
      {state.error && (
        <div className="text-error" data-testid="vd-new-folder-error">
          {state.error}
        </div>
      )}
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={cancel}>
          {t('virtualDir.cancel')}
        </button>
        <BusyButton className="btn btn-primary" disabled={!enabled} onPress={vd.createFolder} busy={state.creating} busyContent="...">
          {t('virtualDir.create')}
        </BusyButton>
      </div>
    </Modal>
  );
}

// A folder of the disk linked into the current virtual folder, or a link changed.
export function LinkDialog({ vd }: { vd: VirtualDir }) {
  const { t } = useTranslation();
  const { dispatch } = vd;
  const link = vd.state.link;
  if (!link) return null;
  const patch = (p: Partial<typeof link>) => dispatch({ type: 'linkPatch', patch: p });
  return (
    <Modal title={link.editing ? t('virtualDir.editLinkDir') : t('virtualDir.linkDir')} className="dialog vd-link-panel" testId="vd-link-panel">
      <div className="text-adaptive-muted">{t('virtualDir.linkDirHint')}</div>
      <Toolbar>
        <input
          className="vd-grow vd-mono"
          aria-label={t('virtualDir.ariaFolderPath')}
          placeholder={t('virtualDir.linkDirPlaceholder')}
          value={link.path}
          onChange={(e) => patch({ path: e.target.value })}
        />
        <button
          type="button"
          className="btn"
          onClick={async () => {
            const dir = await openDialog({ directory: true, multiple: false }).catch(() => null);
            if (typeof dir === 'string') patch({ path: dir });
          }}
        >
          {t('pathInput.browse')}
        </button>
      </Toolbar>
      <label className="ui-toolbar">
        <input type="checkbox" aria-label={t('virtualDir.ariaRecursive')} checked={link.recursive} onChange={(e) => patch({ recursive: e.target.checked })} />
        {t('virtualDir.recursive')}
      </label>
      {link.recursive && (
        <label className="ui-toolbar">
          <input type="checkbox" aria-label={t('virtualDir.ariaPreserveStructure')} checked={link.preserve} onChange={(e) => patch({ preserve: e.target.checked })} />
          {t('virtualDir.preserveStructure')}
        </label>
      )}
      <input aria-label={t('virtualDir.ariaFilter')} placeholder={t('virtualDir.filterGlob')} value={link.filter} onChange={(e) => patch({ filter: e.target.value })} />
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={() => dispatch({ type: 'link', form: null })}>
          {t('common.cancel')}
        </button>
        <BusyButton className="btn btn-primary" disabled={link.saving || link.path.trim() === ''} onPress={vd.saveLink} busy={link.saving} busyContent="...">
          {link.editing ? t('common.save') : t('virtualDir.linkDirConfirm')}
        </BusyButton>
      </div>
    </Modal>
  );
}

// Printing opens the file with its program, after this question; Enter confirms.
export function PrintDialog({ vd }: { vd: VirtualDir }) {
  const { t } = useTranslation();
  const printing = vd.state.printing;
  const cancel = () => vd.dispatch({ type: 'printing', printing: null });
  if (!printing) return null;
  return (
    <Modal title={t('virtualDir.printTitle')} onEscape={cancel} onEnter={vd.confirmPrint} enterEnabled={!printing.opening} testId="vd-print">
      <div>
        <b>{printing.ref.name}</b>
      </div>
      <div className="vd-mono">{printing.ref.real_path}</div>
      <div className="text-adaptive-muted">{t('virtualDir.printHint')}</div>
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={cancel}>
          {t('common.cancel')}
        </button>
        <BusyButton className="btn btn-primary" disabled={printing.opening} onPress={vd.confirmPrint}>
          🖨️ {printing.opening ? '...' : t('virtualDir.printConfirm')}
        </BusyButton>
      </div>
    </Modal>
  );
}
