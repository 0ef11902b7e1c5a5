import { useId } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import Modal from '../../components/Modal';
import Toolbar from '../../components/Toolbar';
import ScheduleTimeFields from '../../components/ScheduleTimeFields';
import { openDialog } from '../../shell';
import {
  DEFAULT_SCHEDULE_TIME,
  ENTRY_TYPES,
  INTERVALS,
  readScheduleTime,
  TYPE_ICONS,
  TYPE_LABELS,
  withGuess,
  writeScheduleTime,
  type EditorState,
  type EntryForm,
  type ScheduleParts,
} from './launcherModel';

function ScheduleBlock({ form, change }: { form: EntryForm; change(patch: Partial<EntryForm>): void }) {
  const { t } = useTranslation();
  const atTime = form.schedule_time !== '';
  const parts = atTime ? readScheduleTime(form.schedule_time) : null;
  const write = (patch: Partial<ScheduleParts>) => {
    if (!parts) return;
    change({ schedule_time: writeScheduleTime({ ...parts, ...patch }) });
  };
  return (
    <div className="ql-schedule ui-field-block" data-testid="ql-schedule">
      <Toolbar>
        <span>⏰ {t('quickLauncher.scheduleRepeat')}</span>
        <Toolbar className="ql-switch2">
          <button type="button" className={atTime ? 'btn' : 'btn btn-primary'} onClick={() => change({ schedule_time: '' })}>
            {t('quickLauncher.scheduleRepeat')}
          </button>
          <button
            type="button"
            className={atTime ? 'btn btn-primary' : 'btn'}
            onClick={() => change({ schedule_secs: 0, schedule_time: form.schedule_time || DEFAULT_SCHEDULE_TIME })}
          >
            {t('quickLauncher.scheduleAt')}
          </button>
        </Toolbar>
      </Toolbar>
      {!parts && (
        <select
          aria-label={t('quickLauncher.ariaInterval')}
          value={form.schedule_secs}
          onChange={(e) => change({ schedule_secs: Number(e.target.value) })}
        >
          {INTERVALS.map(([secs, key]) => (
            <option key={secs} value={secs}>
              {t(key)}
            </option>
          ))}
          {!INTERVALS.some(([secs]) => secs === form.schedule_secs) && (
            <option value={form.schedule_secs}>{form.schedule_secs}s</option>
          )}
        </select>
      )}
      {parts && <ScheduleTimeFields className="ql-schedule-at" parts={parts} onChange={write} />}
    </div>
  );
}

interface Props {
  state: EditorState;
  onChange(form: EntryForm): void;
  onToggleMaximized(): void;
  onClose(): void;
  onSave(): Promise<void>;
  onTestRun(): Promise<void>;
}

// The modal editor of one entry. It does not react to Escape or Enter.
export default function EntryEditor(props: Props) {
  if (!props.state.open) return null;
  return <EditorDialog {...props} />;
}

function EditorDialog({ state, onChange, onToggleMaximized, onClose, onSave, onTestRun }: Props) {
  const { t } = useTranslation();
  const titleId = useId();
  const { form } = state;
  const change = (patch: Partial<EntryForm>) => onChange({ ...form, ...patch });
  const browse = async () => {
    const chosen = await openDialog({ multiple: false }).catch(() => null);
    if (typeof chosen === 'string' && chosen !== '') onChange(withGuess(form, chosen));
  };
  const type = form.entry_type;
  return (
    <Modal
      labelledBy={titleId}
      className={state.maximized ? 'dialog ql-editor ql-editor-max' : 'dialog ql-editor'}
      backdropClassName="dialog-backdrop dialog-backdrop-scroll"
      backdropTestId="ql-editor-backdrop"
      testId="ql-editor"
    >
      <div className="ql-editor-head">
        <div className="dialog-title" id={titleId}>
          {state.editingId ? t('quickLauncher.editEntry') : t('quickLauncher.addEntry')}
        </div>
        <button
          type="button"
          className="btn-icon"
          title={state.maximized ? t('common.restore') : t('common.maximize')}
          onClick={onToggleMaximized}
        >
          {state.maximized ? '🗗' : '🗖'}
        </button>
        <button type="button" className="btn-icon" aria-label={t('quickLauncher.ariaClose')} onClick={onClose}>
          ✕
        </button>
      </div>
      <label className="ql-label">
        {t('quickLauncher.entryType')} · {t('quickLauncher.entryName')}
      </label>
      <Toolbar>
        <div className="ql-types">
          {ENTRY_TYPES.map((value) => (
            <button
              key={value}
              type="button"
              data-type={value}
              className={type === value ? 'btn btn-primary emoji' : 'btn emoji'}
              title={t(TYPE_LABELS[value])}
              aria-pressed={type === value}
              onClick={() => change({ entry_type: value })}
            >
              {TYPE_ICONS[value]}
            </button>
          ))}
        </div>
        <input
          className="ql-grow"
          aria-label={t('quickLauncher.ariaName')}
          placeholder={t('quickLauncher.entryNamePlaceholder')}
          value={form.name}
          onChange={(e) => change({ name: e.target.value })}
        />
      </Toolbar>
      <label className="ql-label">{t('quickLauncher.entryPath')}</label>
      <Toolbar>
        <input
          className="ql-grow ql-mono"
          aria-label={t('quickLauncher.ariaPath')}
          placeholder={type === 'url' ? 'https://example.com' : t('quickLauncher.entryPathPlaceholder')}
          value={form.path}
          onChange={(e) => change({ path: e.target.value })}
        />
        {(type === 'file' || type === 'program') && (
          <button type="button" className="btn" onClick={browse}>
            {t('quickLauncher.selectFile')}
          </button>
        )}
        {type === 'command' && form.path.trim() !== '' && (
          <BusyButton className="btn" onPress={onTestRun}>
            ▶ {t('quickLauncher.testRun')}
          </BusyButton>
        )}
      </Toolbar>
      {type === 'command' && <div className="ql-hint text-adaptive-muted">💡 {t('quickLauncher.commandHint')}</div>}
      {type === 'url' && <div className="ql-hint text-adaptive-muted">🌐 {t('quickLauncher.urlHint')}</div>}
      <Toolbar>
        <label className="ql-grow ql-tag">
          <span>🏷️ {t('quickLauncher.tagPlaceholder')}</span>
          <input
            aria-label={t('quickLauncher.ariaTag')}
            placeholder={t('quickLauncher.tagPlaceholder')}
            value={form.tag}
            onChange={(e) => change({ tag: e.target.value })}
          />
        </label>
        <label className="ql-admin">
          <input
            type="checkbox"
            role="switch"
            aria-label={t('quickLauncher.ariaRunAsAdmin')}
            checked={form.run_as_admin}
            onChange={(e) => change({ run_as_admin: e.target.checked })}
          />
          🛡️ {t('quickLauncher.runAsAdmin')}
        </label>
      </Toolbar>
      <ScheduleBlock form={form} change={change} />
      {state.error && (
        <div className="text-error ql-form-error" data-testid="ql-form-error">
          {state.error}
        </div>
      )}
      <div className="dialog-buttons">
        <button type="button" className="btn" onClick={onClose}>
          {t('quickLauncher.cancel')}
        </button>
        <BusyButton className="btn btn-primary" disabled={state.saving} busy={state.saving} onPress={onSave}>
          {state.saving ? '...' : state.editingId ? t('quickLauncher.save') : t('quickLauncher.add')}
        </BusyButton>
      </div>
    </Modal>
  );
}
