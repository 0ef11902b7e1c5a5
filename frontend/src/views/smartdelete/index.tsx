import { useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import EmptyState from '../../components/EmptyState';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { checkPathsAreDirectories, parsePathError, splitLines } from '../../components/paths';
import { invoke } from '../../shell';
import { SMART_DELETE_TASK_ID } from '../../store/tasks';
import { useAlive } from '../../store/useCommand';
import '../diskguard/diskguard.css';
import SimilarResult from './SimilarResult';
import { INITIAL_SMART, percentText, smartReducer, THRESHOLDS, thresholdTip, type SimilarGroup } from './smartModel';

export default function SmartDeleteView() {
  const { t } = useTranslation();
  const source = useRef<PathInputHandle>(null);
  const [state, dispatch] = useReducer(smartReducer, INITIAL_SMART);
  const { scanning, threshold, recursive } = state;
  const mounted = useAlive();
  const cancelled = useRef(false);

  // One press, one scan: the button takes no press until the folder check and the scan ended.
  const scan = async () => {
    const folders = splitLines(source.current?.getText() ?? '');
    if (folders.length === 0) return dispatch({ type: 'alertSet', text: t('smartDelete.selectDirectoryFirst') });
    const check = await checkPathsAreDirectories(folders);
    if (!mounted.current) return;
    if (!check.valid) return dispatch({ type: 'alertSet', text: t(check.key, check.params) });
    await run(folders);
  };

  const run = async (folders: string[]) => {
    dispatch({ type: 'scanStarted' });
    cancelled.current = false;
    const found: SimilarGroup[] = [];
    let current = folders[0];
    try {
      for (const path of folders) {
        current = path;
        const answer = await invoke<{ groups: SimilarGroup[] }>('smartdelete_scan', { request: { path, threshold, recursive } });
        found.push(...(Array.isArray(answer?.groups) ? answer.groups : []));
        // A cancelled scan answers the groups it found so far: they are shown, no later folder is scanned.
        if (cancelled.current) break;
      }
      if (mounted.current) dispatch({ type: 'scanned', groups: found });
    } catch (e) {
      const d = parsePathError(e, current);
      if (mounted.current) dispatch({ type: 'alertSet', text: t(d.key, d.params) });
    } finally {
      if (mounted.current) dispatch({ type: 'scanEnded' });
    }
  };

  return (
    <div className="diskguard" data-testid="smartdelete">
      <h1 className="dg-title">{t('smartDelete.title')}</h1>
      {state.alert !== '' && (
        <div className="dg-alert" role="alert" data-testid="sd-alert">
          <div className="dg-alert-text">{state.alert}</div>
          <button type="button" className="btn-icon" onClick={() => dispatch({ type: 'alertSet', text: '' })} aria-label={t('common.close')}>
            ✕
          </button>
        </div>
      )}
      <PathInput ref={source} label={t('smartDelete.scanDirectory')} placeholder={t('smartDelete.noDirectorySelected')} rows={3} disabled={scanning} testId="sd-source" />
      <div className="dg-row">
        <span className="text-adaptive-secondary">{t('smartDelete.threshold')}</span>
        {THRESHOLDS.map((v) => (
          <button
            key={v}
            type="button"
            className={v === threshold ? 'btn btn-primary' : 'btn'}
            aria-pressed={v === threshold}
            title={t(thresholdTip(v))}
            disabled={scanning}
            onClick={() => dispatch({ type: 'thresholdSet', value: v })}
            data-threshold={v}
          >
            {percentText(v)}
          </button>
        ))}
      </div>
      <label className="org-check" title={t('smartDelete.includeSubdirsHint')}>
        <input type="checkbox" checked={recursive} disabled={scanning} onChange={(e) => dispatch({ type: 'recursiveSet', value: e.target.checked })} />
        {t('smartDelete.includeSubdirs')}
      </label>
      <div className="text-adaptive-muted">{t('smartDelete.thresholdHint')}</div>
      <div className="dg-row">
        <BusyButton className="btn btn-primary" disabled={scanning} busy={scanning} busyContent={t('smartDelete.scanning')} spinner onPress={scan} data-testid="sd-scan">
          {t('smartDelete.scan')}
        </BusyButton>
        {scanning && (
          <button
            type="button"
            className="btn"
            onClick={() => {
              cancelled.current = true;
              invoke('cancel_task', { taskId: SMART_DELETE_TASK_ID }).catch(() => {});
            }}
            data-testid="sd-cancel"
          >
            {t('diskGuard.cancel')}
          </button>
        )}
      </div>

      {state.groups === null && !scanning && <EmptyState icon="🔍" title={t('smartDelete.beforeScanTitle')} hint={t('smartDelete.beforeScanHint')} compact />}
      {state.groups !== null && <SimilarResult groups={state.groups} expanded={state.expanded} dispatch={dispatch} />}
    </div>
  );
}
