import { useTranslation } from 'react-i18next';
import { useAppStore } from '../store/appStore';
import { accentById } from '../store/themes';
import { VIEWS, type ViewEntry, type ViewId } from '../views/registry';

interface Props {
  active: ViewId;
  onSelect(id: ViewId): void;
}

export default function Sidebar({ active, onSelect }: Props) {
  const { t } = useTranslation();
  const accent = useAppStore((s) => s.accent);
  const accentId = accentById(accent).id;
  const button = (view: ViewEntry) => (
    <button
      key={view.id}
      type="button"
      className={view.id === active ? `sidebar-button active accent-${accentId}` : 'sidebar-button'}
      title={t(view.labelKey)}
      aria-label={t(view.labelKey)}
      aria-current={view.id === active ? 'page' : undefined}
      data-view={view.id}
      onClick={() => onSelect(view.id)}
    >
      <span className="emoji" aria-hidden="true">
        {view.icon}
      </span>
    </button>
  );
  return (
    <nav className="sidebar" data-testid="sidebar">
      <div className="sidebar-divider" />
      {VIEWS.filter((v) => !v.bottom).map(button)}
      <div className="sidebar-spacer" />
      <div className="sidebar-divider" />
      {VIEWS.filter((v) => v.bottom).map(button)}
    </nav>
  );
}
