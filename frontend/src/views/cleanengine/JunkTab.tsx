// The junk tab: the categories the back-end finds, safe ones ticked, cleaned after a
// confirmation that warns when a risky category is among them.

import { useMemo, useReducer } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import { DeletePolicyBadge, useDeletePolicy } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import { k } from '../../i18n/keys';
import { invoke } from '../../shell';
import { makeTaskId } from '../../store/tasks';
import { useAlive, useCommand } from '../../store/useCommand';
import { useRunGuard } from '../diskguard/shared';
import { anyRisky, beginGuard, cleanSize, endGuard, junkSeen, junkSizes } from './cleanModel';
import JunkCategoryCard from './JunkCategoryCard';
import { initialJunk, junkReducer, type JunkReport, type JunkResult } from './junkModel';
import { CleanAlert, CleanConfirm, CleanReport, TabHead } from './parts';

export default function JunkTab() {
  const { t } = useTranslation();
  const { toTrash } = useDeletePolicy();
  const [state, dispatch] = useReducer(junkReducer, initialJunk);
  const { result, selection, cleaning, report } = state;
  const junkScan = useCommand<JunkResult | null>('junk_scan', { initial: null });
  const scanning = junkScan.loading;
  const busy = scanning || cleaning;
  const mounted = useAlive();
  const guarded = useRunGuard();

  const scan = async (keepReport: boolean) => {
    dispatch({ type: 'scanStart', keepReport });
    const outcome = await junkScan.run();
    if (outcome.status === 'ok') {
      const answer = outcome.value;
      dispatch({ type: 'scanResult', categories: Array.isArray(answer?.categories) ? answer.categories : [], totalSize: answer?.total_size ?? 0 });
    } else if (outcome.status === 'error') dispatch({ type: 'alert', text: String(outcome.error) });
  };

  const categories = useMemo(() => result?.categories ?? [], [result]);
  const selectedPaths = useMemo(() => categories.flatMap((c) => c.paths.map((p) => p.path)).filter((p) => selection.has(p)), [categories, selection]);
  const selectedSize = useMemo(() => junkSizes(categories, selectedPaths).reduce((a, b) => a + b, 0), [categories, selectedPaths]);

  // One clean per confirmation; the tab scans again after it, the report staying shown.
  const run = guarded(async (paths: string[], sizes: number[], seen: unknown[]) => {
    const id = makeTaskId('junk_');
    dispatch({ type: 'cleanStart' });
    beginGuard(id, t('cleanEngine.deleting'));
    let cleaned = false;
    try {
      const answer = await invoke<JunkReport>('junk_clean', { request: { paths, task_id: id, sizes, seen } });
      dispatch({ type: 'cleanAnswer', report: answer, sent: paths });
      cleaned = true;
    } catch (e) {
      dispatch({ type: 'alert', text: String(e) });
    } finally {
      endGuard(id);
      dispatch({ type: 'cleanEnd' });
    }
    if (cleaned && mounted.current) await scan(true);
  });

  const clean = () => {
    if (selectedPaths.length === 0) return dispatch({ type: 'alert', text: t('cleanEngine.noFilesSelected') });
    const paths = selectedPaths;
    const sizes = junkSizes(categories, paths);
    const seen = junkSeen(categories, paths);
    const key = anyRisky(categories, selection) ? k('cleanEngine.confirmCleanJunkRisky') : k('cleanEngine.confirmCleanJunk');
    dispatch({ type: 'ask', pending: { message: t(key, { count: paths.length }), detail: cleanSize(selectedSize), action: () => run(paths, sizes, seen) } });
  };

  return (
    <div className="ce-tab" data-testid="ce-junk">
      <CleanAlert message={state.alert} onClose={() => dispatch({ type: 'alert', text: '' })} />
      <TabHead icon="🧹" title={t('cleanEngine.junkTitle')} hint={t('cleanEngine.junkHint')}>
        <BusyButton className="btn btn-primary" disabled={busy} data-testid="ce-junk-scan" onPress={guarded(() => scan(false))} busy={scanning} busyContent={t('cleanEngine.scanning')} spinner>
            {t('cleanEngine.scanJunk')}
        </BusyButton>
      </TabHead>
      {!result && !scanning && <EmptyState icon="🗑️" title={t('cleanEngine.beforeScanJunkTitle')} hint={t('cleanEngine.beforeScanJunkHint')} compact />}
      {result && categories.length === 0 && <EmptyState icon="✨" title={t('cleanEngine.noJunk')} hint={t('cleanEngine.noJunkHint')} compact />}
      {result && categories.length > 0 && (
        <div className="ce-junk" data-testid="ce-junk-result">
          <div className="dg-row">
            <span className="dg-card-name">{t('cleanEngine.junkResultTitle')}</span>
            <span data-testid="ce-junk-total">{t('cleanEngine.junkTotalFound', { size: cleanSize(result.total_size) })}</span>
          </div>
          {categories.map((c) => (
            <JunkCategoryCard key={c.id} category={c} selection={selection} errors={state.rowErrors} expanded={state.expanded.has(c.id)} disabled={busy} dispatch={dispatch} />
          ))}
          <DeletePolicyBadge />
          <div>
            <BusyButton className="btn btn-danger" disabled={busy || selectedPaths.length === 0} data-testid="ce-junk-clean" onPress={clean} busy={cleaning} busyContent={t('cleanEngine.deleting')} spinner>
                {'🧹 ' + t('cleanEngine.cleanJunkSelected', { count: selectedPaths.length }) + ' · ' + cleanSize(selectedSize)}
            </BusyButton>
          </div>
        </div>
      )}
      {report && <CleanReport done={t('cleanEngine.deletionDone')} succeeded={report.deleted ?? 0} count={t('cleanEngine.deleted', { count: report.deleted ?? 0 })} freed={report.freed} errors={report.errors} errorsListed={20} />}
      <CleanConfirm pending={state.pending} onClose={() => dispatch({ type: 'ask', pending: null })} destructive={!toTrash} />
    </div>
  );
}
