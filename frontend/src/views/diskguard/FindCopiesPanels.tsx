// The find-copies tab's panels: the seed with its drop zone, the search folders, the match mode,
// and the copies found with their bulk delete and its report.

import { useEffect, useRef, type Dispatch, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { RowReason } from '../../components/ListRow';
import BusyButton from '../../components/BusyButton';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import { splitLines } from '../../components/paths';
import { formatSize } from '../../store/tasks';
import { clampThreshold, findCopiesError, MAX_SEARCH_DIRS, thresholdValid } from './diskGuardModel';
import { copiesOf, type CopyEntry, type FindCopiesAction, type FindCopiesState } from './findCopiesModel';
import { OpenButtons } from './shared';

interface PanelProps {
  state: FindCopiesState;
  busy: boolean;
  dispatch: Dispatch<FindCopiesAction>;
}

export function SeedPanel({ state, busy, dispatch, onBrowse }: PanelProps & { onBrowse(): void }) {
  const { t } = useTranslation();
  const { seed } = state;
  return (
    <div className="dg-panel" data-testid="dg-seed">
      <div className="dg-row">
        <span className="dg-card-name">{t('diskGuard.findCopies.seedFileLabel')}</span>
        <button type="button" className="btn" disabled={busy} onClick={onBrowse} data-testid="dg-browse-seed">
          {t('diskGuard.findCopies.browseSeed')}
        </button>
      </div>
      <div
        className={state.dragOver && !busy ? 'dg-drop over' : 'dg-drop'}
        onDragOver={(e) => {
          e.preventDefault();
          if (!busy) dispatch({ type: 'dragOver', on: true });
        }}
        onDragLeave={() => dispatch({ type: 'dragOver', on: false })}
        onDrop={() => dispatch({ type: 'dragOver', on: false })}
        data-testid="dg-drop"
      >
        {t('diskGuard.findCopies.dropSeedHere')}
      </div>
      {state.resolving ? (
        <div className="text-adaptive-muted">{t('common.loading')}</div>
      ) : (
        seed && (
          <div className="dg-figures" data-testid="dg-seed-info">
            <span>
              {t('diskGuard.findCopies.seedDisplayPath') + ': '}
              <span className="dg-mono" data-testid="dg-seed-path">
                {seed.path}
              </span>
            </span>
            <span>{t('diskGuard.findCopies.seedDisplaySize') + ': ' + formatSize(seed.size)}</span>
            <span>{t('diskGuard.findCopies.seedDisplayExt') + ': ' + (seed.ext ? '.' + seed.ext : '—')}</span>
          </div>
        )
      )}
    </div>
  );
}

export function SearchPanel({ state, busy, dispatch, dirsInput }: PanelProps & { dirsInput: RefObject<PathInputHandle> }) {
  const { t } = useTranslation();
  const { dirs } = state;
  const changed = (text: string) => dispatch({ type: 'dirs', dirs: splitLines(text) });
  return (
    <div className="dg-panel">
      <div className="dg-row">
        <span className="dg-card-name">{t('diskGuard.findCopies.searchDirsLabel')}</span>
        <span className={dirs.length >= MAX_SEARCH_DIRS ? 'dg-counter full' : 'dg-counter'} data-testid="dg-dir-count">
          {dirs.length + '/' + MAX_SEARCH_DIRS}
        </span>
      </div>
      <PathInput ref={dirsInput} rows={4} directory defaultValue={dirs.join('\n')} disabled={busy} onChange={changed} onBrowsePick={changed} testId="dg-dirs" />
      {dirs.length > MAX_SEARCH_DIRS && (
        <div className="dg-warning" data-testid="dg-dir-limit">
          {t('diskGuard.findCopies.searchDirsLimitReached')}
        </div>
      )}
      <label className="org-check">
        <input type="checkbox" checked={state.recursive} disabled={busy} onChange={(e) => dispatch({ type: 'recursive', value: e.target.checked })} />
        {t('diskGuard.findCopies.recursive')}
      </label>
    </div>
  );
}

export function ModePanel({ state, busy, dispatch }: PanelProps) {
  const { t } = useTranslation();
  const { mode, threshold } = state;
  return (
    <div className="dg-panel">
      <div className="dg-row">
        <span className="dg-card-name">{t('diskGuard.findCopies.matchMode')}</span>
        <label className="org-check">
          <input type="radio" name="dg-mode" checked={mode === 'exact'} disabled={busy} onChange={() => dispatch({ type: 'mode', value: 'exact' })} data-testid="dg-mode-exact" />
          {t('diskGuard.findCopies.matchModeExact')}
        </label>
        <label className="org-check">
          <input type="radio" name="dg-mode" checked={mode === 'similar'} disabled={busy} onChange={() => dispatch({ type: 'mode', value: 'similar' })} data-testid="dg-mode-similar" />
          {t('diskGuard.findCopies.matchModeSimilar')}
        </label>
      </div>
      {mode === 'similar' && (
        <label className="org-check">
          {t('diskGuard.findCopies.similarityThreshold', { percent: Number.isFinite(threshold) ? Math.round(threshold * 100) : '—' })}
          <input
            type="range"
            min={0}
            max={1}
            step={0.01}
            value={Number.isFinite(threshold) ? threshold : 0}
            disabled={busy}
            onChange={(e) => dispatch({ type: 'threshold', value: clampThreshold(Number(e.target.value)) })}
            data-testid="dg-threshold"
          />
        </label>
      )}
      {!thresholdValid(mode, threshold) && <div className="dg-warning">{t('diskGuard.findCopies.invalidSimilarityThreshold')}</div>}
    </div>
  );
}

const time = (seconds: number) => (seconds > 0 ? new Date(seconds * 1000).toLocaleString() : '—');

// A listed file: its path over its time (and over the reason its last delete left it, when it
// has one), its size and the Open and Folder buttons.
function CopyFigures({ entry, children }: { entry: CopyEntry; children?: ReactNode }) {
  return (
    <>
      <div className="dg-file-names">
        <div className="dg-file-path">{entry.path}</div>
        <div className="text-adaptive-muted">{time(entry.modified)}</div>
        {children}
      </div>
      <span className="text-adaptive-muted">{formatSize(entry.size)}</span>
      <OpenButtons path={entry.path} />
    </>
  );
}

function detailOf(report: FindCopiesState['report'], path: string): string | undefined {
  return report?.failed?.find((f) => f.path === path)?.detail;
}

export function CopiesList({ state, busy, dispatch, hint, onDelete }: PanelProps & { hint: string; onDelete(): void }) {
  const { t, i18n } = useTranslation();
  const { results, selected, seed, report } = state;
  const copies = copiesOf(state);
  const tickedCount = copies.reduce((n, e) => (selected.has(e.path) ? n + 1 : n), 0);
  const allTicked = copies.length > 0 && tickedCount === copies.length;
  const selectBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (selectBox.current) selectBox.current.indeterminate = tickedCount > 0 && !allTicked;
  }, [tickedCount, allTicked]);
  const badge = (e: CopyEntry) => {
    if (e.match_type === 'identical') return t('diskGuard.findCopies.badgeIdentical');
    if (e.match_type === 'similar') return t('diskGuard.findCopies.badgeSimilar', { percent: Math.round((e.similarity ?? 0) * 100) });
    return t('diskGuard.findCopies.badgeSeed');
  };
  return (
    <>
      {results && (
        <div className="dg-panel" data-testid="dg-results">
          {results.entries.length <= 1 ? (
            <div className="text-adaptive-muted">{t('diskGuard.findCopies.noResults')}</div>
          ) : (
            <div className="dg-list">
              <div className="dg-file" data-testid="dg-copy-seed">
                <span className="dg-badge">{t('diskGuard.findCopies.badgeSeed')}</span>
                <CopyFigures entry={results.entries[0]} />
              </div>
              {copies.map((e) => (
                <div key={e.path} className="dg-file" data-testid="dg-copy" data-path={e.path}>
                  <input type="checkbox" checked={selected.has(e.path)} disabled={busy} onChange={() => dispatch({ type: 'toggle', path: e.path })} aria-label={e.path} />
                  <span className="dg-badge" data-testid="dg-copy-badge">
                    {badge(e)}
                  </span>
                  <CopyFigures entry={e}>
                    {state.rowErrors.has(e.path) && (
                      <RowReason testId="dg-copy-error">{findCopiesError(state.rowErrors.get(e.path) ?? '', i18n.language, detailOf(report, e.path))}</RowReason>
                    )}
                  </CopyFigures>
                </div>
              ))}
            </div>
          )}
        </div>
      )}

      {copies.length > 0 && (
        <div className="dg-panel" data-testid="dg-bulk">
          <div className="dg-row">
            <label className="org-check">
              <input
                ref={selectBox}
                type="checkbox"
                checked={allTicked}
                disabled={busy}
                onChange={() => dispatch({ type: 'selectAll', paths: copies.map((e) => e.path), on: !allTicked })}
                data-testid="dg-copies-all"
              />
              {t('diskGuard.findCopies.selectAll') + ' (' + tickedCount + '/' + copies.length + ')'}
            </label>
            <BusyButton className="btn btn-danger" disabled={busy || tickedCount === 0 || !seed} onPress={onDelete} data-testid="dg-bulk-delete">
              {t('diskGuard.findCopies.bulkDelete', { count: tickedCount })}
            </BusyButton>
          </div>
          {tickedCount > 0 && <div className="text-adaptive-muted">{hint}</div>}
        </div>
      )}

      {report && (
        <div className="dg-panel" data-testid="dg-report">
          <div>{t('diskGuard.deleted', { count: report.deleted?.length ?? 0 })}</div>
          <div>{t('diskGuard.freed', { size: formatSize(report.freed_bytes) })}</div>
          {(report.failed?.length ?? 0) > 0 && (
            <>
              <div className="text-error">{t('diskGuard.errors', { count: report.failed.length })}</div>
              {report.failed.map((f) => (
                <div key={f.path} className="dg-file-names">
                  <div className="dg-file-path">{f.path}</div>
                  <div title={f.code} data-testid="dg-report-error">
                    {findCopiesError(f.code, i18n.language, f.detail)}
                  </div>
                </div>
              ))}
            </>
          )}
        </div>
      )}
    </>
  );
}
