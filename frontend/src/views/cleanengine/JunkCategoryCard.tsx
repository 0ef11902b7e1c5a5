// One junk category: its tri-state box, name, safety badge and figures, and, expanded, its first
// hundred paths each with its own box.

import { memo, useEffect, useRef, type Dispatch } from 'react';
import { useTranslation } from 'react-i18next';
import { RowReason } from '../../components/ListRow';
import { k } from '../../i18n/keys';
import { plainText } from '../../i18n/plain';
import { categoryState, cleanSize, JUNK_PATHS_SHOWN, type JunkCategory } from './cleanModel';
import type { JunkAction } from './junkModel';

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
  errors: ReadonlyMap<string, string>;
  expanded: boolean;
  disabled: boolean;
  dispatch: Dispatch<JunkAction>;
}

const JunkCategoryCard = memo(function JunkCategoryCard({ category, selection, errors, expanded, disabled, dispatch }: CardProps) {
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
        <input ref={box} type="checkbox" checked={state === 'all'} disabled={disabled} onChange={() => dispatch({ type: 'toggleCategory', category })} aria-label={categoryName(category.id)} data-testid="ce-junk-cat-box" />
        <span className="dg-card-name">{categoryName(category.id)}</span>
        <span className={'dg-badge ' + (safety?.tone ?? '')} data-testid="ce-junk-safety">
          {safety ? t(safety.key) : category.safety}
        </span>
        <span className="text-adaptive-muted">{t('cleanEngine.junkCatMeta', { count: category.item_count, size: cleanSize(category.total_size) })}</span>
        <button type="button" className="org-group-toggle ce-toggle" aria-expanded={expanded} onClick={() => dispatch({ type: 'expand', id: category.id })} data-testid="ce-junk-details">
          {(expanded ? '▾ ' : '▸ ') + t('cleanEngine.junkDetails')}
        </button>
      </div>
      {expanded && (
        <div className="dg-list">
          {paths.slice(0, JUNK_PATHS_SHOWN).map((p) => (
            <label key={p.path} className="dg-file" data-testid="ce-junk-path" data-path={p.path}>
              <input type="checkbox" checked={selection.has(p.path)} disabled={disabled} onChange={() => dispatch({ type: 'togglePath', path: p.path })} />
              {p.is_dir && (
                <span className="emoji" aria-hidden="true">
                  📁
                </span>
              )}
              <span className="dg-file-names">
                <span className="dg-file-path">{p.path}</span>
                {errors.has(p.path) && (
                  <RowReason testId="ce-junk-path-error" inline>
                    {errors.get(p.path)}
                  </RowReason>
                )}
              </span>
              <span className="text-adaptive-muted">{cleanSize(p.size)}</span>
            </label>
          ))}
          {paths.length > JUNK_PATHS_SHOWN && <div className="text-adaptive-muted">{t('cleanEngine.junkMorePaths', { count: paths.length - JUNK_PATHS_SHOWN })}</div>}
        </div>
      )}
    </div>
  );
});

export default JunkCategoryCard;
