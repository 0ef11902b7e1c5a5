import { useTranslation } from 'react-i18next';
import { Spinner } from '../../components/Spinner';
import { decodeAlert, driveErrorIsPermission, formatGb, wearTone } from './diskGuardModel';
import { driveWord, type DiskHealth } from './diskInfoModel';
import { AlertLine } from './shared';
import { k } from '../../i18n/keys';

const STATUS_KEYS: Record<string, string> = {
  good: k('diskGuard.healthGood'),
  warning: k('diskGuard.healthWarning'),
  critical: k('diskGuard.healthCritical'),
  unknown: k('diskGuard.healthUnknown'),
};

// The drives' health: one card per drive with its status, wear and counters.
export default function HealthPanel({ health, loading, error, onCloseError }: { health: DiskHealth[]; loading: boolean; error: string; onCloseError(): void }) {
  const { t, i18n } = useTranslation();
  const number = (n: number) => new Intl.NumberFormat(i18n.language).format(n);
  const decodedError = (() => {
    if (error === '') return '';
    const d = decodeAlert(error);
    return t('diskGuard.healthError') + ': ' + (d.key ? t(d.key, d.params) : d.text);
  })();
  return (
    <div className="dg-health" data-testid="dg-health">
      <h2 className="dg-subtitle">
        {loading && <Spinner tone="current" />}
        {t('diskGuard.healthTitle')}
      </h2>
      {decodedError !== '' && <AlertLine message={decodedError} onClose={onCloseError} />}
      {!loading && error === '' && health.length === 0 && <div className="text-adaptive-muted">{t('diskGuard.healthNoData')}</div>}
      <div className="dg-cards">
        {health.map((h, i) => {
          const tone = h.status === 'critical' ? ' tone-red' : h.status === 'warning' ? ' tone-yellow' : '';
          const wear = h.wear_leveling_pct;
          return (
            <div key={h.device_id + ':' + i} className={'dg-card' + tone} data-testid="dg-drive">
              <div className="dg-card-head">
                <span className="dg-card-name">{h.model || t('diskGuard.healthUnknownModel')}</span>
                <span className="text-adaptive-muted">{driveWord(h.disk_type, t('diskGuard.healthUnknown')) + (h.serial ? ' · S/N: ' + h.serial : '')}</span>
                <span className="dg-status">
                  <span className={'dg-dot ' + h.status} aria-hidden="true" /> {t(STATUS_KEYS[h.status] ?? k('diskGuard.healthUnknown'))}
                </span>
              </div>
              {wear !== null && wear !== undefined && (
                <>
                  {wear <= 20 ? (
                    <div className="dg-critical" data-testid="dg-life-warning">
                      {t('diskGuard.lifeCriticalWarning', { percent: wear })}
                    </div>
                  ) : wear <= 50 ? (
                    <div className="dg-warning" data-testid="dg-life-warning">
                      {t('diskGuard.lifeLowWarning', { percent: wear })}
                    </div>
                  ) : null}
                  <div className="dg-figures">
                    <span>{t('diskGuard.healthWear') + ': ' + wear + '% ' + t('diskGuard.healthRemaining')}</span>
                  </div>
                  <div className="dg-bar">
                    <div className={'dg-bar-fill tone-' + wearTone(wear)} data-tone={wearTone(wear)} style={{ width: Math.max(0, Math.min(wear, 100)) + '%' }} />
                  </div>
                </>
              )}
              <div className="dg-figures">
                {h.power_on_hours !== null && h.power_on_hours !== undefined && (
                  <span data-testid="dg-hours">
                    {t('diskGuard.healthPowerOnHours') + ': ' + number(h.power_on_hours) + ' h (~' + number(Math.round(h.power_on_hours / 24)) + ' ' + t('diskGuard.healthDays') + ')'}
                  </span>
                )}
                {h.temperature_celsius !== null && h.temperature_celsius !== undefined && (
                  <span data-testid="dg-temperature">{t('diskGuard.healthTemperature') + ': ' + h.temperature_celsius + '°C'}</span>
                )}
                {h.reallocated_sectors !== null && h.reallocated_sectors !== undefined && (
                  <span>{t('diskGuard.healthReallocated') + ': ' + number(h.reallocated_sectors)}</span>
                )}
                {h.total_bytes_written_gb !== null && h.total_bytes_written_gb !== undefined && (
                  <span>{t('diskGuard.healthTotalWritten') + ': ' + formatGb(h.total_bytes_written_gb)}</span>
                )}
                {h.nand_writes_gb !== null && h.nand_writes_gb !== undefined && <span>{t('diskGuard.healthNandWrites') + ': ' + formatGb(h.nand_writes_gb)}</span>}
                {(wear === null || wear === undefined) && h.remaining_life_pct !== null && h.remaining_life_pct !== undefined && (
                  <span data-testid="dg-remaining">{t('diskGuard.healthRemainingLife') + ': ' + h.remaining_life_pct + '%'}</span>
                )}
                <span><span data-testid="dg-raw-status">{t('diskGuard.healthRawStatus') + ': ' + (driveWord(h.status_raw, t('diskGuard.healthUnknown')) || '—')}</span></span>
              </div>
              {h.error && (
                <div className="dg-warning" data-testid="dg-drive-error">
                  {driveErrorIsPermission(h.error) ? '⚠ ' + t('diskGuard.permissionHint') : h.error}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
