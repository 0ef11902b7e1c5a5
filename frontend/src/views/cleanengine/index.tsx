import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { k } from '../../i18n/keys';
import ColdTab from './ColdTab';
import DuplicatesTab from './DuplicatesTab';
import { EmptyDirsTab, EmptyFilesTab } from './EmptyTabs';
import JunkTab from './JunkTab';
import RecycleBinTab from './RecycleBinTab';
import '../diskguard/diskguard.css';
import './cleanengine.css';

type Tab = 'empty' | 'emptydirs' | 'junk' | 'recyclebin' | 'cold' | 'duplicates';

const TABS: { id: Tab; key: string; fallback: string }[] = [
  { id: 'empty', key: k('cleanEngine.tabEmpty'), fallback: 'Empty Files' },
  { id: 'emptydirs', key: k('cleanEngine.tabEmptyDirs'), fallback: 'Empty Folders' },
  { id: 'junk', key: k('cleanEngine.tabJunk'), fallback: 'Junk Files' },
  { id: 'recyclebin', key: k('cleanEngine.tabRecycleBin'), fallback: 'Recycle Bin' },
  { id: 'cold', key: k('cleanEngine.tabCold'), fallback: 'Cold Files' },
  { id: 'duplicates', key: k('cleanEngine.tabDuplicates'), fallback: 'Duplicates' },
];

// Only the chosen tab is mounted: switching drops the other tab's state, not its task.
function TabBody({ tab }: { tab: Tab }) {
  switch (tab) {
    case 'empty':
      return <EmptyFilesTab />;
    case 'emptydirs':
      return <EmptyDirsTab />;
    case 'junk':
      return <JunkTab />;
    case 'recyclebin':
      return <RecycleBinTab />;
    case 'cold':
      return <ColdTab />;
    case 'duplicates':
      return <DuplicatesTab />;
  }
}

export default function CleanEngineView() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>('empty');
  return (
    <div className="diskguard cleanengine" data-testid="cleanengine">
      <h1 className="dg-title">{t('cleanEngine.title')}</h1>
      <div className="dg-tabs" role="tablist">
        {TABS.map(({ id, key, fallback }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? 'btn dg-tab active' : 'btn dg-tab'}
            onClick={() => setTab(id)}
            data-tab={id}
          >
            {t(key, { defaultValue: fallback })}
          </button>
        ))}
      </div>
      <TabBody key={tab} tab={tab} />
    </div>
  );
}
