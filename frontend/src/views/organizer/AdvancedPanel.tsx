import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { CONFLICTS, type OrganizerAction, type OrganizerFields, type Profile } from './organizerModel';

interface Props {
  open: boolean;
  fields: OrganizerFields;
  profiles: Profile[];
  profileName: string;
  busy: boolean;
  dispatch: Dispatch<OrganizerAction>;
  onSaveProfile(): void;
  onDeleteProfile(): void;
}

// The folded options: stored profiles, name conflicts, the filter and the custom categories.
export default function AdvancedPanel({ open, fields, profiles, profileName, busy, dispatch, onSaveProfile, onDeleteProfile }: Props) {
  const { t } = useTranslation();
  const set = (patch: Partial<OrganizerFields>) => dispatch({ type: 'field', patch });
  const trimmedName = profileName.trim();
  const loadProfile = (name: string) => {
    const profile = profiles.find((p) => p.name === name);
    if (profile) dispatch({ type: 'loadProfile', profile });
  };
  return (
    <div className="org-box">
      <button type="button" className="org-group-toggle" aria-expanded={open} onClick={() => dispatch({ type: 'toggleAdvanced' })} data-testid="org-advanced-toggle">
        <span className="org-chevron">{open ? '▾' : '▸'}</span>
        {t('fileOrganizer.advancedOptions')}
      </button>
      {open && (
        <div className="org-advanced" data-testid="org-advanced">
          <div className="org-row">
            <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.profiles')}</span>
            <select value="" disabled={busy} onChange={(e) => loadProfile(e.target.value)} data-testid="org-profile-load" aria-label={t('fileOrganizer.profileLoad')}>
              <option value="">{t('fileOrganizer.profileLoad')}</option>
              {profiles.map((p) => (
                <option key={p.name} value={p.name}>
                  {p.name}
                </option>
              ))}
            </select>
            <input
              type="text"
              value={profileName}
              disabled={busy}
              placeholder={t('fileOrganizer.profileNamePlaceholder')}
              onChange={(e) => dispatch({ type: 'profileName', name: e.target.value })}
              data-testid="org-profile-name"
            />
            <button type="button" className="btn" disabled={busy || trimmedName === ''} onClick={onSaveProfile}>
              {t('fileOrganizer.profileSave')}
            </button>
            {profiles.some((p) => p.name === trimmedName) && (
              <button type="button" className="btn btn-danger" disabled={busy} onClick={onDeleteProfile}>
                {t('fileOrganizer.profileDelete')}
              </button>
            )}
          </div>
          <div className="org-row">
            <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.conflictStrategy')}</span>
            {CONFLICTS.map(([c, key]) => (
              <button
                key={c}
                type="button"
                className={fields.conflictStrategy === c ? 'btn btn-primary' : 'btn'}
                aria-pressed={fields.conflictStrategy === c}
                disabled={busy}
                onClick={() => set({ conflictStrategy: c })}
              >
                {t(key)}
              </button>
            ))}
          </div>
          <label className="org-check">
            <input type="checkbox" checked={fields.preserveStructure} disabled={busy} onChange={(e) => set({ preserveStructure: e.target.checked })} />
            {t('fileOrganizer.preserveStructure')}
          </label>
          <div className="org-grid">
            <textarea rows={2} value={fields.excludeDirs} disabled={busy} placeholder={t('fileOrganizer.excludeDirsPlaceholder')} onChange={(e) => set({ excludeDirs: e.target.value })} data-testid="org-exclude-dirs" />
            <textarea rows={2} value={fields.excludeExts} disabled={busy} placeholder={t('fileOrganizer.excludeExtsPlaceholder')} onChange={(e) => set({ excludeExts: e.target.value })} data-testid="org-exclude-exts" />
            <label className="org-check">
              {t('fileOrganizer.minSizeMB')}
              <input type="number" min={0} className="org-number" value={fields.minSizeMB} disabled={busy} onChange={(e) => set({ minSizeMB: e.target.value })} data-testid="org-min-size" />
            </label>
            <label className="org-check">
              {t('fileOrganizer.maxSizeMB')}
              <input type="number" min={0} className="org-number" value={fields.maxSizeMB} disabled={busy} onChange={(e) => set({ maxSizeMB: e.target.value })} data-testid="org-max-size" />
            </label>
            <input type="text" value={fields.includeGlob} disabled={busy} placeholder={t('fileOrganizer.includeGlobPlaceholder')} onChange={(e) => set({ includeGlob: e.target.value })} data-testid="org-glob" />
          </div>
          <div className="org-grid">
            <label className="org-stack">
              <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.customExtRules')}</span>
              <textarea rows={3} spellCheck={false} value={fields.customExtMap} disabled={busy} placeholder={t('fileOrganizer.customExtRulesPlaceholder')} onChange={(e) => set({ customExtMap: e.target.value })} data-testid="org-custom-ext" />
            </label>
            <label className="org-stack">
              <span className="org-field-label text-adaptive-secondary">{t('fileOrganizer.customSizeRules')}</span>
              <textarea rows={3} spellCheck={false} value={fields.customSizeBuckets} disabled={busy} placeholder={t('fileOrganizer.customSizeRulesPlaceholder')} onChange={(e) => set({ customSizeBuckets: e.target.value })} data-testid="org-custom-size" />
            </label>
          </div>
        </div>
      )}
    </div>
  );
}
