import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { invoke, openDialog, saveDialog } from '../../shell';
import { exportFileName, JSON_FILTER, type ImportResult, type SettingsAction, type SettingsState } from './settingsModel';
import type { Later } from './useTimers';

const EXPORT_NOTE_MS = 3000;
const IMPORT_NOTE_MS = 5000;

interface Actions {
  dispatch(action: SettingsAction): void;
  later: Later;
  alive(): boolean;
}

// The configuration's export into a JSON file, and its import (merge or overwrite).
export function useConfigTransfer({ dispatch, later, alive }: Actions) {
  const { t } = useTranslation();
  const note = (text: string, error: boolean) => dispatch({ type: 'set', field: 'message', value: { text, error } });
  const clearLater = (ms: number) => later(() => dispatch({ type: 'set', field: 'message', value: null }), ms);

  const exportConfig = async () => {
    dispatch({ type: 'exporting', busy: true });
    try {
      const config = await invoke('config_export');
      const content = JSON.stringify(config, null, 2);
      const path = await saveDialog({ defaultPath: exportFileName(), filters: JSON_FILTER });
      if (path) {
        await invoke('write_text_file', { path, content });
        if (!alive()) return;
        note(t('settings.exportSuccess'), false);
        clearLater(EXPORT_NOTE_MS);
      }
    } catch (e) {
      if (alive()) note(String(e), true);
    } finally {
      if (alive()) dispatch({ type: 'exporting', busy: false });
    }
  };

  const importConfig = async (mode: 'merge' | 'overwrite') => {
    dispatch({ type: 'importStarted' });
    try {
      const path = await openDialog({ multiple: false, filters: JSON_FILTER });
      if (typeof path !== 'string') return;
      const text = await invoke<string>('read_text_file', { path });
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch (e) {
        throw e instanceof Error ? e.message : String(e);
      }
      const result = await invoke<ImportResult>('config_import', { config: parsed, mode });
      if (!alive()) return;
      note(
        t('settings.importSuccess', {
          launcher: result.launcher_imported ?? 0,
          rules: result.rules_imported ?? 0,
          dirs: result.virtual_dirs_imported ?? 0,
          refs: result.virtual_refs_imported ?? 0,
        }),
        false,
      );
      clearLater(IMPORT_NOTE_MS);
    } catch (e) {
      if (alive()) note(t('common.importFailed', { detail: String(e) }), true);
    } finally {
      if (alive()) dispatch({ type: 'importEnded' });
    }
  };

  return { exportConfig, importConfig };
}

interface Props {
  state: SettingsState;
  onExport(): Promise<void>;
  onImport(): void;
}

export default function DataPanel({ state, onExport, onImport }: Props) {
  const { t } = useTranslation();
  const { message } = state;
  return (
    <div className="settings-panel">
      <section>
        <h2>{t('settings.configBackup')}</h2>
        <div className="text-adaptive-muted">{t('settings.configBackupHint')}</div>
        <div className="settings-row">
          <BusyButton className="btn" disabled={state.exporting} busy={state.exporting} onPress={onExport}>
            {state.exporting ? '...' : '📤 ' + t('settings.exportConfig')}
          </BusyButton>
          <button type="button" className="btn" disabled={state.importing} onClick={onImport}>
            {state.importing ? '...' : '📥 ' + t('settings.importConfig')}
          </button>
        </div>
        {message && (
          <div className={message.error ? 'text-error settings-note' : 'text-success settings-note'} data-testid="data-message">
            {message.text}
          </div>
        )}
      </section>
    </div>
  );
}
