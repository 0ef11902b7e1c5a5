// The recycle-bin tab: its item count and size, and emptying it after a confirmation.

import { useCallback, useEffect, useReducer } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import EmptyState from '../../components/EmptyState';
import { invoke } from '../../shell';
import { useAlive, useCommand } from '../../store/useCommand';
import { useRunGuard } from '../diskguard/shared';
import { cleanSize } from './cleanModel';
import { binReducer, binSizeText, initialBin, type BinStats, type EmptyReport } from './junkModel';
import { CleanAlert, CleanConfirm, CleanReport, TabHead } from './parts';

export default function RecycleBinTab() {
  const { t } = useTranslation();
  const [state, dispatch] = useReducer(binReducer, initialBin);
  const { emptying, report } = state;
  const figures = useCommand<BinStats | null>('recyclebin_stats', { initial: null, keepData: true });
  const { data: stats, loading } = figures;
  const mounted = useAlive();
  const guarded = useRunGuard();

  // A manual refresh clears the report; the reload after emptying keeps it.
  const load = useCallback(
    async (keepReport: boolean) => {
      dispatch({ type: 'loadStart', keepReport });
      const outcome = await figures.run();
      if (outcome.status === 'error') dispatch({ type: 'alert', text: String(outcome.error) });
    },
    [figures.run],
  );

  useEffect(() => {
    void load(true);
  }, [load]);

  // One emptying per confirmation; the figures are loaded again after it, the report staying shown.
  const empty = guarded(async () => {
    dispatch({ type: 'emptyStart' });
    let emptied = false;
    try {
      dispatch({ type: 'emptyAnswer', report: await invoke<EmptyReport>('recyclebin_empty') });
      emptied = true;
    } catch (e) {
      dispatch({ type: 'alert', text: String(e) });
    } finally {
      dispatch({ type: 'emptyEnd' });
    }
    if (emptied && mounted.current) await load(true);
  });

  const askEmpty = () => {
    if (!stats) return;
    dispatch({
      type: 'ask',
      pending: {
        message: t('cleanEngine.confirmEmptyRecycleBin', { count: stats.item_count }),
        detail: stats.total_size > 0 ? cleanSize(stats.total_size) : undefined,
        action: empty,
      },
    });
  };

  const busy = loading || emptying;
  return (
    <div className="ce-tab" data-testid="ce-recyclebin">
      <CleanAlert message={state.alert} onClose={() => dispatch({ type: 'alert', text: '' })} />
      <TabHead icon="♻️" title={t('cleanEngine.recycleBinTitle')} hint={t('cleanEngine.recycleBinHint')}>
        <BusyButton className="btn" disabled={busy} data-testid="ce-bin-refresh" onPress={() => void load(false)} busy={loading} busyContent={'🔄 ' + t('diskGuard.diskInfoRefresh')} spinner>
            {'🔄 ' + t('diskGuard.diskInfoRefresh')}
        </BusyButton>
      </TabHead>
      {stats && (
        <div className="ce-figures">
          <div className="dg-card ce-figure">
            <div className="ce-figure-value" data-testid="ce-bin-items">
              {String(stats.item_count ?? 0)}
            </div>
            <div className="text-adaptive-muted">{t('cleanEngine.recycleBinItems')}</div>
          </div>
          <div className="dg-card ce-figure">
            <div className="ce-figure-value" data-testid="ce-bin-size">
              {binSizeText(stats)}
            </div>
            <div className="text-adaptive-muted">{t('cleanEngine.recycleBinSize')}</div>
          </div>
        </div>
      )}
      {stats && stats.item_count === 0 && <EmptyState icon="✨" title={t('cleanEngine.recycleBinEmpty')} hint={t('cleanEngine.recycleBinEmptyHint')} compact />}
      {stats && stats.item_count > 0 && (
        <div>
          <BusyButton className="btn btn-danger" disabled={busy} data-testid="ce-bin-empty" onPress={askEmpty} busy={emptying} busyContent={t('cleanEngine.recycleBinEmptying')} spinner>
              {'🗑️ ' + t('cleanEngine.emptyRecycleBin')}
          </BusyButton>
        </div>
      )}
      {report && <CleanReport done={t('cleanEngine.recycleBinDone')} succeeded={report.purged ?? 0} count={t('cleanEngine.recycleBinPurged', { count: report.purged ?? 0 })} freed={report.freed} errors={report.errors} />}
      <CleanConfirm pending={state.pending} onClose={() => dispatch({ type: 'ask', pending: null })} destructive />
    </div>
  );
}
