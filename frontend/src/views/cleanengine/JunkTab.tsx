// The junk tab: the categories the back-end finds, safe ones ticked, cleaned after a
// confirmation that warns when a risky category is among them.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DeletePolicyBadge } from '../../components/deletePolicy';
import EmptyState from '../../components/EmptyState';
import { k } from '../../i18n/keys';
import { plainText } from '../../i18n/plain';
import { invoke } from '../../shell';
import { makeTaskId } from '../../store/tasks';
import {
  anyRisky,
  beginGuard,
  categoryState,
  cleanSize,
  endGuard,
  JUNK_PATHS_SHOWN,
  junkSizes,
  safeSelection,
  type JunkCategory,
} from './cleanModel';
import { Busy, CleanAlert, CleanConfirm, type PendingClean } from './parts';

interface JunkResult {
  categories: JunkCategory[];
  total_size: number;
}

interface JunkReport {
  deleted: number;
  freed: number;
  errors: string[];
}

const SAFETY: Record<string, { key: string; tone: string }> = {
  safe: { key: k('cleanEngine.safetySafe'), tone: 'ce-safe' },
  caution: { key: k('cleanEngine.safetyCaution'), tone: 'ce-caution' },
  risky: { key: k('cleanEngine.safetyRisky'), tone: 'ce-risky' },
};

// The translated name of a category, the id itself when there is none.
function categoryName(id: string): string {
  return plainText(['cleanEngine', 'junkCat'], id) ?? id;
}

interface CardProps {
  category: JunkCategory;
  selection: ReadonlySet<string>;
  expanded: boolean;
  disabled: boolean;
  onToggleCategory(category: JunkCategory): void;
  onTogglePath(path: string): void;
  onExpand(id: string): void;
}

const CategoryCard = memo(function CategoryCard({ category, selection, expanded, disabled, onToggleCategory, onTogglePath, onExpand }: CardProps) {
  const { t } = useTranslation();
  const state = categoryState(category, selection);
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === 'some';
  }, [state]);
  const safety = SAFETY[category.safety];
  const paths = Array.isArray(category.paths) ? category.paths : [];
  return (
    <div className="dg-card" data-testid="ce-junk-cat" data-id={category.id} data-state={state}>
      <div className="dg-card-head">
        <input ref={box} type="checkbox" checked={state === 'all'} disabled={disabled} onChange={() => onToggleCategory(category)} aria-label={categoryName(category.id)} data-testid="ce-junk-cat-box" />
        <span className="dg-card-name">{categoryName(category.id)}</span>
        <span className={'dg-badge ' + (safety?.tone ?? '')} data-testid="ce-junk-safety">
          {safety ? t(safety.key) : category.safety}
        </span>
        <span className="text-adaptive-muted">{t('cleanEngine.junkCatMeta', { count: category.item_count, size: cleanSize(category.total_size) })}</span>
        <button type="button" className="org-group-toggle ce-toggle" aria-expanded={expanded} onClick={() => onExpand(category.id)} data-testid="ce-junk-details">
          {(expanded ? '▾ ' : '▸ ') + t('cleanEngine.junkDetails')}
        </button>
      </div>
      {expanded && (
        <div className="dg-list">
          {paths.slice(0, JUNK_PATHS_SHOWN).map((p) => (
            <label key={p.path} className="dg-file" data-testid="ce-junk-path" data-path={p.path}>
              <input type="checkbox" checked={selection.has(p.path)} disabled={disabled} onChange={() => onTogglePath(p.path)} />
              {p.is_dir && (
                <span className="emoji" aria-hidden="true">
                  📁
                </span>
              )}
              <span className="dg-file-names dg-file-path">{p.path}</span>
              <span className="text-adaptive-muted">{cleanSize(p.size)}</span>
            </label>
          ))}
          {paths.length > JUNK_PATHS_SHOWN && <div className="text-adaptive-muted">{t('cleanEngine.junkMorePaths', { count: paths.length - JUNK_PATHS_SHOWN })}</div>}
        </div>
      )}
    </div>
  );
});

export default function JunkTab() {
  const { t } = useTranslation();
  const [result, setResult] = useState<JunkResult | null>(null);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [scanning, setScanning] = useState(false);
  const [cleaning, setCleaning] = useState(false);
  const [pending, setPending] = useState<PendingClean | null>(null);
  const [report, setReport] = useState<JunkReport | null>(null);
  const [alert, setAlert] = useState('');
  const mounted = useRef(true);
  const busy = scanning || cleaning;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // `keepReport`: the rescan after a clean leaves its report shown.
  const scan = async (keepReport = false) => {
    setAlert('');
    setResult(null);
    if (!keepReport) setReport(null);
    setSelection(new Set());
    setScanning(true);
    try {
      const answer = await invoke<JunkResult>('junk_scan');
      if (!mounted.current) return;
      const categories = Array.isArray(answer?.categories) ? answer.categories : [];
      setResult({ categories, total_size: answer?.total_size ?? 0 });
      setSelection(safeSelection(categories));
    } catch (e) {
      if (mounted.current) setAlert(String(e));
    } finally {
      if (mounted.current) setScanning(false);
    }
  };

  const categories = useMemo(() => result?.categories ?? [], [result]);
  const selectedPaths = useMemo(() => categories.flatMap((c) => c.paths.map((p) => p.path)).filter((p) => selection.has(p)), [categories, selection]);
  const selectedSize = useMemo(() => junkSizes(categories, selectedPaths).reduce((a, b) => a + b, 0), [categories, selectedPaths]);

  const onToggleCategory = useCallback(
    (category: JunkCategory) =>
      setSelection((s) => {
        const next = new Set(s);
        const all = categoryState(category, s) === 'all';
        for (const p of category.paths) {
          if (all) next.delete(p.path);
          else next.add(p.path);
        }
        return next;
      }),
    [],
  );
  const onTogglePath = useCallback(
    (path: string) =>
      setSelection((s) => {
        const next = new Set(s);
        if (next.has(path)) next.delete(path);
        else next.add(path);
        return next;
      }),
    [],
  );
  const onExpand = useCallback(
    (id: string) =>
      setExpanded((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );

  const clean = () => {
    if (selectedPaths.length === 0) return setAlert(t('cleanEngine.noFilesSelected'));
    const paths = selectedPaths;
    const sizes = junkSizes(categories, paths);
    const key = anyRisky(categories, selection) ? k('cleanEngine.confirmCleanJunkRisky') : k('cleanEngine.confirmCleanJunk');
    setPending({
      message: t(key, { count: paths.length }),
      detail: cleanSize(selectedSize),
      action: async () => {
        const id = makeTaskId('junk_');
        setAlert('');
        setReport(null);
        setCleaning(true);
        beginGuard(id, t('cleanEngine.deleting'));
        let cleaned = false;
        try {
          const answer = await invoke<JunkReport>('junk_clean', { request: { paths, task_id: id, sizes } });
          if (!mounted.current) return;
          setReport(answer);
          cleaned = true;
        } catch (e) {
          if (mounted.current) setAlert(String(e));
        } finally {
          endGuard(id);
          if (mounted.current) setCleaning(false);
        }
        if (cleaned && mounted.current) await scan(true);
      },
    });
  };

  const errors = Array.isArray(report?.errors) ? report.errors : [];
  return (
    <div className="ce-tab" data-testid="ce-junk">
      <CleanAlert message={alert} onClose={() => setAlert('')} />
      <div className="dg-row ce-head">
        <span className="emoji ce-head-icon" aria-hidden="true">
          🧹
        </span>
        <div className="ce-head-text">
          <div className="dg-card-name">{t('cleanEngine.junkTitle')}</div>
          <div className="text-adaptive-muted">{t('cleanEngine.junkHint')}</div>
        </div>
        <button type="button" className="btn btn-primary" disabled={busy} onClick={() => scan()} data-testid="ce-junk-scan">
          <Busy on={scanning} label={t('cleanEngine.scanning')}>
            {t('cleanEngine.scanJunk')}
          </Busy>
        </button>
      </div>
      {!result && !scanning && <EmptyState icon="🗑️" title={t('cleanEngine.beforeScanJunkTitle')} hint={t('cleanEngine.beforeScanJunkHint')} compact />}
      {result && categories.length === 0 && <EmptyState icon="✨" title={t('cleanEngine.noJunk')} hint={t('cleanEngine.noJunkHint')} compact />}
      {result && categories.length > 0 && (
        <div className="ce-junk" data-testid="ce-junk-result">
          <div className="dg-row">
            <span className="dg-card-name">{t('cleanEngine.junkResultTitle')}</span>
            <span data-testid="ce-junk-total">{t('cleanEngine.junkTotalFound', { size: cleanSize(result.total_size) })}</span>
          </div>
          {categories.map((c) => (
            <CategoryCard
              key={c.id}
              category={c}
              selection={selection}
              expanded={expanded.has(c.id)}
              disabled={busy}
              onToggleCategory={onToggleCategory}
              onTogglePath={onTogglePath}
              onExpand={onExpand}
            />
          ))}
          <DeletePolicyBadge />
          <div>
            <button type="button" className="btn btn-danger" disabled={busy || selectedPaths.length === 0} onClick={clean} data-testid="ce-junk-clean">
              <Busy on={cleaning} label={t('cleanEngine.deleting')}>
                {'🧹 ' + t('cleanEngine.cleanJunkSelected', { count: selectedPaths.length }) + ' · ' + cleanSize(selectedSize)}
              </Busy>
            </button>
          </div>
        </div>
      )}
      {report && (
        <div className="dg-panel" data-testid="ce-report">
          <div className="text-success">{'✓ ' + t('cleanEngine.deletionDone')}</div>
          <div>{t('cleanEngine.deleted', { count: report.deleted ?? 0 })}</div>
          {(report.freed ?? 0) > 0 && <div>{t('cleanEngine.freed', { size: cleanSize(report.freed) })}</div>}
          {errors.length > 0 && <div className="text-error">{t('cleanEngine.errors', { count: errors.length })}</div>}
          {errors.slice(0, 20).map((e, i) => (
            <div key={i} className="text-error dg-mono">
              {e}
            </div>
          ))}
        </div>
      )}
      <CleanConfirm pending={pending} onClose={() => setPending(null)} />
    </div>
  );
}
