// The every-day / weekly / monthly picker of a schedule time, shared by the launcher's entry
// editor and the rule editor. It edits the parts; the caller writes them back as text.
import { useTranslation } from 'react-i18next';
import type { ScheduleParts } from '../views/launcher/launcherModel';
import { k } from '../i18n/keys';

const WEEKDAY_KEYS = [
  k('quickLauncher.scheduleMon'),
  k('quickLauncher.scheduleTue'),
  k('quickLauncher.scheduleWed'),
  k('quickLauncher.scheduleThu'),
  k('quickLauncher.scheduleFri'),
  k('quickLauncher.scheduleSat'),
  k('quickLauncher.scheduleSun'),
];

const MONTH_DAYS = Array.from({ length: 28 }, (_, i) => String(i + 1));

export default function ScheduleTimeFields({
  parts,
  onChange,
  className,
  shownTime = parts.time,
}: {
  parts: ScheduleParts;
  onChange: (patch: Partial<ScheduleParts>) => void;
  className: string;
  shownTime?: string;
}) {
  const { t } = useTranslation();
  return (
    <div className={className}>
      <select aria-label={t('quickLauncher.ariaScheduleKind')} value={parts.kind} onChange={(e) => onChange({ kind: e.target.value as ScheduleParts['kind'] })}>
        <option value="daily">{t('quickLauncher.scheduleEveryDay')}</option>
        <option value="weekly">{t('quickLauncher.scheduleWeekly')}</option>
        <option value="monthly">{t('quickLauncher.scheduleMonthly')}</option>
      </select>
      {parts.kind === 'weekly' && (
        <select aria-label={t('quickLauncher.ariaWeekday')} value={parts.day || '1'} onChange={(e) => onChange({ day: e.target.value })}>
          {WEEKDAY_KEYS.map((key, i) => (
            <option key={key} value={String(i + 1)}>
              {t(key)}
            </option>
          ))}
        </select>
      )}
      {parts.kind === 'monthly' && (
        <select aria-label={t('quickLauncher.ariaMonthDay')} value={parts.day || '1'} onChange={(e) => onChange({ day: e.target.value })}>
          {MONTH_DAYS.map((day) => (
            <option key={day} value={day}>
              {t('quickLauncher.scheduleDay', { day })}
            </option>
          ))}
        </select>
      )}
      <input type="time" aria-label={t('quickLauncher.ariaTime')} value={shownTime} onChange={(e) => onChange({ time: e.target.value })} />
    </div>
  );
}
