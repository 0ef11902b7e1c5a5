import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { FORMAT_ROWS, RECOVERY_SCRIPT, RECOVERY_SCRIPT_COPY } from './encryptorModel';

// A right-aligned label, a text box and Browse.
export function PathField({
  label,
  placeholder,
  value,
  editable,
  onChange,
  onBrowse,
  testId,
}: {
  label: string;
  placeholder: string;
  value: string;
  editable: boolean;
  onChange?(value: string): void;
  onBrowse(): void;
  testId?: string;
}) {
  const { t } = useTranslation();
  return (
    <div className="enc-field">
      <label className="enc-label">{label}</label>
      <input
        className="enc-grow enc-mono"
        aria-label={label}
        data-testid={testId}
        placeholder={placeholder}
        value={value}
        readOnly={!editable}
        onChange={(e) => onChange?.(e.target.value)}
      />
      <button type="button" className="btn" onClick={onBrowse}>
        {t('pathInput.browse')}
      </button>
    </div>
  );
}

// A password box the browser does not fill from saved passwords, with its eye button.
export function PasswordField({ label, value, onChange }: { label: string; value: string; onChange(value: string): void }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  return (
    <div className="enc-field">
      <label className="enc-label">{label}</label>
      <input
        className="enc-grow"
        type={shown ? 'text' : 'password'}
        autoComplete="new-password"
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <button
        type="button"
        className="btn-icon emoji"
        title={shown ? t('common.hidePassword') : t('common.showPassword')}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? '🙈' : '👁️'}
      </button>
    </div>
  );
}

export function EmergencyRecoveryPanel({ onCopy }: { onCopy(text: string): void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  return (
    <div className="enc-recovery" data-testid="enc-recovery">
      <button type="button" className="enc-recovery-head" onClick={() => setOpen((o) => !o)}>
        🔑 {t('encryptor.emergencyTitle')} {open ? '▲' : '▼'}
      </button>
      {open && (
        <div className="enc-recovery-body">
          <p>{t('encryptor.emergencyDesc')}</p>
          <div className="enc-subhead">{t('encryptor.emergencyFormat')}</div>
          <table className="enc-format enc-mono">
            <tbody>
              {FORMAT_ROWS.map(([size, text]) => (
                <tr key={size}>
                  <td>{size}</td>
                  <td>{text}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="enc-subhead">{t('encryptor.emergencyScript')}</div>
          <pre className="enc-script enc-mono" data-testid="enc-script">
            {RECOVERY_SCRIPT}
          </pre>
          <button type="button" className="btn" onClick={() => onCopy(RECOVERY_SCRIPT_COPY)}>
            📋 {t('encryptor.copyScript')}
          </button>
          <div className="enc-note">⚠ {t('encryptor.emergencyNote')}</div>
        </div>
      )}
    </div>
  );
}
