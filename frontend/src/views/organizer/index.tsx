import { useMemo } from 'react';
import BusyButton from '../../components/BusyButton';
import { useTranslation } from 'react-i18next';
import { DeletePolicyBadge, useDeletePolicy } from '../../components/deletePolicy';
import Dialog from '../../components/Dialog';
import PathInput from '../../components/PathInput';
import { k } from '../../i18n/keys';
import { splitLines } from '../../components/paths';
import AdvancedPanel from './AdvancedPanel';
import DimensionsPanel from './DimensionsPanel';
import { displayLabel } from './organizerModel';
import PreviewPanel from './PreviewPanel';
import RunPanel from './RunPanel';
import { useOrganizer } from './useOrganizer';
import './organizer.css';

// The questions before a run: a target folder to create, an output folder that exists.
const QUESTIONS = {
  create: { title: k('fileOrganizer.createDirTitle'), confirm: k('fileOrganizer.createDirConfirm'), text: k('fileOrganizer.createDirDesc') },
  exists: { title: k('fileOrganizer.folderExistsTitle'), confirm: k('fileOrganizer.folderExistsUseTimestamp'), text: k('fileOrganizer.folderExistsDesc') },
};

export default function OrganizerView() {
  const { t, i18n } = useTranslation();
  const { toTrash } = useDeletePolicy();
  const language = i18n.language;
  const org = useOrganizer();
  const { state, dispatch } = org;
  const { fields, preview, selection, pending } = state;
  const { task } = org;
  const busy = state.scanning || task.busy;

  const alert = state.alert;
  const alertText = alert ? ('key' in alert ? t(alert.key, alert.params) : alert.text) : '';
  const paths = splitLines(state.sourceText);
  const labels = useMemo(
    () => new Map((preview?.preview ?? []).map((c) => [c.category, displayLabel(c.category, state.previewDims, language, t)])),
    [preview, state.previewDims, language, t],
  );

  return (
    <div className="organizer" data-testid="organizer">
      <h1 className="org-title">{t('fileOrganizer.title')}</h1>

      {alertText !== '' && (
        <div className="org-alert" role="alert" data-testid="org-alert">
          <span>{alertText}</span>
          <button type="button" className="btn-icon" onClick={() => dispatch({ type: 'alert', alert: null })} aria-label={t('common.close')}>
            ✕
          </button>
        </div>
      )}

      <PathInput
        ref={org.source}
        label={t('fileOrganizer.selectDirectory')}
        placeholder={t('fileOrganizer.noDirectorySelected')}
        rows={3}
        directory
        disabled={busy}
        onChange={(text) => dispatch({ type: 'source', text })}
        onBrowsePick={(text) => dispatch({ type: 'source', text })}
        testId="org-source"
      />

      <div className="org-target">
        <label className="org-field-label text-adaptive-secondary" htmlFor="org-target">
          {t('fileOrganizer.targetDirectory')}
        </label>
        <div className="org-target-row">
          <input
            id="org-target"
            type="text"
            className="org-target-input"
            spellCheck={false}
            value={state.target}
            disabled={busy}
            placeholder={t('fileOrganizer.selectTargetDirectory')}
            onChange={(e) => dispatch({ type: 'target', text: e.target.value })}
            data-testid="org-target"
          />
          <button type="button" className="btn" disabled={busy} onClick={org.browseTarget} data-testid="org-target-browse">
            {t('pathInput.browse')}
          </button>
          <span className="text-adaptive-muted">/</span>
          <input
            type="text"
            className="org-output-input"
            spellCheck={false}
            value={fields.outputFolderName}
            disabled={busy}
            placeholder="organized"
            onChange={(e) => dispatch({ type: 'field', patch: { outputFolderName: e.target.value } })}
            data-testid="org-output"
          />
        </div>
      </div>

      <label className="org-check">
        <input type="checkbox" checked={fields.recursive} disabled={busy} onChange={(e) => dispatch({ type: 'field', patch: { recursive: e.target.checked } })} />
        {t('fileOrganizer.includeSubdirs')}
      </label>

      <DimensionsPanel fields={fields} busy={busy} dispatch={dispatch} />
      <AdvancedPanel
        open={state.advanced}
        fields={fields}
        profiles={state.profiles}
        profileName={state.profileName}
        busy={busy}
        dispatch={dispatch}
        onSaveProfile={org.saveCurrent}
        onDeleteProfile={org.deleteCurrent}
      />

      <div>
        <BusyButton className="btn btn-primary" disabled={busy} onPress={org.scan} busy={state.scanning} busyContent={t('fileOrganizer.scanning')} spinner data-testid="org-scan">
          {t('fileOrganizer.scan')}
        </BusyButton>
      </div>

      {preview && (
        <PreviewPanel
          preview={preview}
          labels={labels}
          selection={selection}
          busy={busy}
          onToggleGroup={org.toggleGroup}
          onToggleAll={org.toggleAll}
          onToggle={org.toggle}
          onOpen={org.openFile}
          onReveal={org.reveal}
          onDelete={org.askDelete}
        />
      )}

      <div className="org-actions">
        <BusyButton className="btn btn-primary" disabled={busy || (preview !== null && preview.total_files === 0)} onPress={org.execute} data-testid="org-execute">
          {selection.size > 0 ? t('fileOrganizer.executeSelected', { count: selection.size }) : t('fileOrganizer.execute')}
        </BusyButton>
        {task.busy && (
          <button type="button" className="btn btn-danger" onClick={task.cancel} data-testid="org-stop">
            {t('fileOrganizer.stop')}
          </button>
        )}
      </div>
      {paths.length > 1 && (
        <div className="org-hint text-adaptive-muted" data-testid="org-first-only">
          {t('fileOrganizer.executeFirstOnly', { path: paths[0] })}
        </div>
      )}

      <RunPanel progress={task.progress} showProgress={task.busy} background={task.attached} report={org.report} undoing={org.undoing} onUndo={org.undo} onClose={org.closeReport} />

      {(pending?.kind === 'create' || pending?.kind === 'exists') && (
        <Dialog
          title={t(QUESTIONS[pending.kind].title)}
          confirmLabel={t(QUESTIONS[pending.kind].confirm)}
          onCancel={org.closePending}
          onConfirm={pending.kind === 'create' ? org.confirmCreate : org.confirmTimestamp}
          testId={`org-${pending.kind}-dialog`}
        >
          <div className="org-mono">{pending.path}</div>
          <div className="text-adaptive-muted">{t(QUESTIONS[pending.kind].text)}</div>
        </Dialog>
      )}
      {pending?.kind === 'delete' && (
        <Dialog title={t('common.delete')} danger role="alertdialog" destructive={!toTrash} onCancel={org.closePending} onConfirm={() => org.confirmDelete(pending.path)} testId="org-delete-dialog">
          <div className="org-mono">{pending.path}</div>
          <DeletePolicyBadge />
        </Dialog>
      )}
    </div>
  );
}
