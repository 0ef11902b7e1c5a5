import { useTranslation } from 'react-i18next';
import type { ProtectedPath } from './diskInfoModel';

// The protected paths, folded at first, each with Unprotect.
export default function ProtectedPanel({ list, open, onToggle, onUnprotect }: { list: ProtectedPath[]; open: boolean; onToggle(): void; onUnprotect(path: string): void }) {
  const { t } = useTranslation();
  if (list.length === 0) return null;
  return (
    <div className="dg-panel" data-testid="dg-protected">
      <button type="button" className="org-group-toggle dg-panel-toggle" aria-expanded={open} onClick={onToggle}>
        {(open ? '▾ ' : '▸ ') + '🛡️ ' + t('diskGuard.protectedTitle') + ' '}
        <span data-testid="dg-protected-count">{list.length}</span>
      </button>
      {open && (
        <div className="dg-list">
          <div className="text-adaptive-muted">{t('diskGuard.protectedHint')}</div>
          {list.map((p) => (
            <div key={p.path} className="dg-file" data-testid="dg-protected-row">
              <div className="dg-file-names">
                <div>{p.name}</div>
                <div className="dg-file-path text-adaptive-muted">{p.path}</div>
              </div>
              <button type="button" className="btn" onClick={() => onUnprotect(p.path)}>
                {t('diskGuard.unprotect')}
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
