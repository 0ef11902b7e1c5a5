import { useId, type Dispatch } from 'react';
import BusyButton from '../../components/BusyButton';
import Modal from '../../components/Modal';
import { useTranslation } from 'react-i18next';
import { readCount, readThreshold, type LogAction, type LogState } from './logModel';

interface FieldProps {
  label: string;
  name: string;
  unit: string;
  min: number;
  max: number;
  value: number;
  onChange(text: string): void;
}

// A number of the settings between its label and its unit.
function NumberField({ label, name, unit, min, max, value, onChange }: FieldProps) {
  return (
    <label className="alog-field">
      {label}
      <input type="number" aria-label={name} min={min} max={max} value={value} onChange={(e) => onChange(e.target.value)} />
      {unit}
    </label>
  );
}

// The log's settings: on or off, how long and how much it keeps, and the disk threshold.
export default function SettingsDialog({ state, dispatch, onSave }: { state: LogState; dispatch: Dispatch<LogAction>; onSave(): Promise<void> }) {
  const { t } = useTranslation();
  const { config } = state;
  const set = (patch: Partial<typeof config>) => dispatch({ type: 'config', config: { ...config, ...patch } });
  const close = () => dispatch({ type: 'settings', open: false });
  const titleId = useId();
  return (
    <Modal labelledBy={titleId} onEscape={close} testId="alog-settings">
      <div className="alog-dialog-head">
        <div className="dialog-title" id={titleId}>
          {'⚙️ ' + t('activityLog.configTitle')}
        </div>
        <button type="button" className="btn-icon" aria-label={t('common.close')} onClick={close}>
          ✕
        </button>
      </div>
      <label className="alog-field">
        <input type="checkbox" checked={config.enabled} onChange={(e) => set({ enabled: e.target.checked })} /> {t('activityLog.enableLog')}
      </label>
      <NumberField label={t('activityLog.retainDays')} name={t('activityLog.ariaRetainDays')} unit={t('activityLog.days')} min={0} max={3650} value={config.retain_days} onChange={(v) => set({ retain_days: readCount(v) })} />
      <NumberField label={t('activityLog.maxSizeMb')} name={t('activityLog.ariaMaxSize')} unit="MB" min={0} max={10240} value={config.max_size_mb} onChange={(v) => set({ max_size_mb: readCount(v) })} />
      <NumberField
        label={t('activityLog.diskThreshold')}
        name={t('activityLog.ariaDiskThreshold')}
        unit="%"
        min={50}
        max={99}
        value={config.disk_usage_threshold_pct}
        onChange={(v) => set({ disk_usage_threshold_pct: readThreshold(v) })}
      />
      <div className="text-adaptive-muted">{t('activityLog.diskThresholdHint')}</div>
      <div className="dialog-buttons">
        {state.saved && <span className="text-success alog-saved">{'✓ ' + t('activityLog.saved')}</span>}
        <button type="button" className="btn" onClick={close}>
          {t('common.cancel')}
        </button>
        <BusyButton className="btn btn-primary" disabled={state.saving} onPress={onSave} busy={state.saving} busyContent="...">
          {t('activityLog.saveConfig')}
        </BusyButton>
      </div>
    </Modal>
  );
}
