import { useReducer } from 'react';
import { useTranslation } from 'react-i18next';
import { encryptorReducer, INITIAL_ENCRYPTOR, type Tab, type TabInput } from './encryptorModel';
import { BatchDecryptTab, BatchTab, DecryptTab, EncryptTab, FolderTab } from './tabs';
import { useEncryptorRuns } from './useEncryptorRuns';
import './encryptor.css';
import { k } from '../../i18n/keys';

const TABS: [Tab, string][] = [
  ['encrypt', k('encryptor.tabEncrypt')],
  ['decrypt', k('encryptor.tabDecrypt')],
  ['batch', k('encryptor.tabBatch')],
  ['batchDecrypt', k('encryptor.tabBatchDecrypt')],
  ['folder', k('encryptor.tabFolder')],
];

export default function EncryptorView() {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(encryptorReducer, INITIAL_ENCRYPTOR);
  const runs = useEncryptorRuns(state, dispatch);
  const { tab } = state;
  const props = { state: state.tabs[tab], onInput: (change: TabInput) => dispatch({ type: 'input', which: tab, change }), runs };

  const body = () => {
    switch (tab) {
      case 'encrypt':
        return <EncryptTab {...props} />;
      case 'decrypt':
        return <DecryptTab {...props} />;
      case 'batch':
        return <BatchTab {...props} />;
      case 'batchDecrypt':
        return <BatchDecryptTab {...props} />;
      case 'folder':
        return <FolderTab {...props} onChosen={(path) => dispatch({ type: 'folderChosen', path })} />;
    }
  };

  return (
    <div className="ui-view encryptor" data-testid="encryptor">
      <h1 className="enc-title">{t('encryptor.title')}</h1>
      <div className="enc-tabs" role="tablist">
        {TABS.map(([id, key]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? 'btn btn-primary' : 'btn'}
            onClick={() => dispatch({ type: 'tab', tab: id })}
          >
            {t(key, id === 'folder' ? { defaultValue: 'Encrypt Folder' } : undefined)}
          </button>
        ))}
      </div>
      <div className="enc-body" data-tab={tab}>
        {body()}
      </div>
    </div>
  );
}
