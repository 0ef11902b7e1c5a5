import { useTranslation } from 'react-i18next';
import Toolbar from '../../components/Toolbar';
import ScheduleTimeFields from '../../components/ScheduleTimeFields';
import { DEFAULT_SCHEDULE_TIME, readScheduleTime, writeScheduleTime, type ScheduleParts } from '../launcher/launcherModel';
import { INTERVAL_PRESETS } from './ruleModel';
import type { RuleEditorAction, RuleEditorState } from './ruleEditorModel';

// The schedule block: an interval (a preset or a custom number of seconds), or a time of day.
export default function RuleSchedule({ state, dispatch }: { state: RuleEditorState; dispatch(action: RuleEditorAction): void }) {
  const { t } = useTranslation();
  const { form, custom, customText } = state;
  const atTime = form.schedule_time !== '';
  const parts = atTime ? readScheduleTime(form.schedule_time) : null;
  const change = (patch: Partial<typeof form>) => dispatch({ type: 'change', patch });
  const writeTime = (patch: Partial<ScheduleParts>) => parts && change({ schedule_time: writeScheduleTime({ ...parts, time: parts.time || '09:00', ...patch }) });
  return (
    <div className="re-block ui-field-block">
      <Toolbar>
        <span>⏰ {t('ruleEngine.scheduleRepeat')}</span>
        <button type="button" className={atTime ? 'btn' : 'btn btn-primary'} onClick={() => change({ schedule_time: '' })}>
          {t('ruleEngine.scheduleRepeat')}
        </button>
        <button type="button" className={atTime ? 'btn btn-primary' : 'btn'} onClick={() => change({ schedule_secs: 0, schedule_time: form.schedule_time || DEFAULT_SCHEDULE_TIME })}>
          {t('ruleEngine.scheduleAt')}
        </button>
      </Toolbar>
      {!parts && (
        <Toolbar>
          <select aria-label={t('ruleEngine.ariaInterval')} value={custom ? 'custom' : String(form.schedule_secs)} onChange={(e) => dispatch({ type: 'interval', value: e.target.value })}>
            {INTERVAL_PRESETS.map(([secs, key]) => (
              <option key={secs} value={String(secs)}>
                {t(key)}
              </option>
            ))}
            <option value="custom">{t('ruleEngine.scheduleCustom')}</option>
          </select>
          {custom && (
            <>
              <input type="number" min={1} aria-label={t('ruleEngine.ariaCustomSeconds')} value={customText} onChange={(e) => dispatch({ type: 'customText', text: e.target.value })} />
              {t('ruleEngine.scheduleSecs')}
            </>
          )}
        </Toolbar>
      )}
      {parts && <ScheduleTimeFields className="ui-toolbar" parts={parts} onChange={writeTime} shownTime={parts.time || '09:00'} />}
    </div>
  );
}
