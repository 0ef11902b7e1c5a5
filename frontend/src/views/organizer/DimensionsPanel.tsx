import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { k } from '../../i18n/keys';
import { GRANULARITIES, PRESETS, readYears, type DimensionId, type OrganizerAction, type OrganizerFields } from './organizerModel';

const DIMENSIONS: [DimensionId, string][] = [
  ['ext', k('fileOrganizer.byExtension')],
  ['size', k('fileOrganizer.bySize')],
  ['sensitive', k('fileOrganizer.bySensitive')],
  ['date', k('fileOrganizer.dimensions.date')],
];

// The dimensions to organize by, with the keywords of "sensitive" and the buckets of "date".
export default function DimensionsPanel({ fields, busy, dispatch }: { fields: OrganizerFields; busy: boolean; dispatch: Dispatch<OrganizerAction> }) {
  const { t } = useTranslation();
  const set = (patch: Partial<OrganizerFields>) => dispatch({ type: 'field', patch });
  return (
    <div className="org-box" data-testid="org-dimensions">
      <div className="org-box-title">{t('fileOrganizer.dimensions.title')}</div>
      <div className="org-hint text-adaptive-muted">{t('fileOrganizer.dimensions.hintMultiple')}</div>
      <div className="org-dims">
        {DIMENSIONS.map(([id, key]) => (
          <label key={id} className="org-check">
            <input type="checkbox" checked={fields.dims[id]} disabled={busy} onChange={(e) => dispatch({ type: 'dim', id, on: e.target.checked })} data-dim={id} />
            {t(key)}
          </label>
        ))}
      </div>

      {fields.dims.sensitive && (
        <div className="org-sub" data-testid="org-sensitive">
          <input
            type="text"
            className="org-wide"
            value={fields.sensitiveKeywords}
            disabled={busy}
            placeholder={t('fileOrganizer.sensitiveKeywordsPlaceholder')}
            onChange={(e) => set({ sensitiveKeywords: e.target.value })}
          />
          <div className="org-presets">
            {PRESETS.map(([key, words]) => (
              <button key={key} type="button" className="btn-icon" disabled={busy} onClick={() => dispatch({ type: 'addKeywords', words })}>
                {t(key)}
              </button>
            ))}
            <button type="button" className="btn-icon" disabled={busy} onClick={() => set({ sensitiveKeywords: '' })} aria-label={t('common.close')}>
              ✕
            </button>
          </div>
          <div className="org-hint text-adaptive-muted">{t('fileOrganizer.sensitiveHint')}</div>
          <div className="org-hint text-adaptive-muted">{t('fileOrganizer.sensitiveDefaultHint')}</div>
        </div>
      )}

      {fields.dims.date && (
        <div className="org-sub" data-testid="org-date">
          <div className="org-radios">
            {GRANULARITIES.map(([g, key]) => (
              <label key={g} className="org-check">
                <input
                  type="radio"
                  name="org-granularity"
                  value={g}
                  checked={fields.dateGranularity === g}
                  disabled={busy}
                  onChange={() => set({ dateGranularity: g })}
                />
                {t(key)}
              </label>
            ))}
          </div>
          <label className="org-check">
            {t('fileOrganizer.dateOlderThanYearsLabel')}
            <input
              type="number"
              min={0}
              max={100}
              className="org-number"
              value={fields.olderThanYears}
              disabled={busy}
              onChange={(e) => set({ olderThanYears: readYears(e.target.value) })}
            />
          </label>
          <label className="org-check">
            <input type="checkbox" checked={fields.dateUseExif} disabled={busy} onChange={(e) => set({ dateUseExif: e.target.checked })} />
            {t('fileOrganizer.useExifDate')}
          </label>
        </div>
      )}
    </div>
  );
}
