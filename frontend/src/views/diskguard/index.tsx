import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import DiskInfoTab from './DiskInfoTab';
import FindCopiesTab from './FindCopiesTab';
import './diskguard.css';

type Tab = 'diskinfo' | 'findCopies';

export default function DiskGuardView() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>('diskinfo');
  const tabs: [Tab, string][] = [
    ['diskinfo', t('diskGuard.tabDiskInfo', { defaultValue: 'Disk Info' })],
    ['findCopies', t('diskGuard.findCopies.tabTitle', { defaultValue: 'Find Copies' })],
  ];
  return (
    <div className="diskguard" data-testid="diskguard">
      <h1 className="dg-title">{t('diskGuard.title')}</h1>
      <div className="dg-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'btn dg-tab active' : 'btn dg-tab'} onClick={() => setTab(id)} data-tab={id}>
            {label}
          </button>
        ))}
      </div>
      {tab === 'diskinfo' ? <DiskInfoTab /> : <FindCopiesTab />}
    </div>
  );
}
