import { useTranslation } from 'react-i18next';
import EmptyState from '../../components/EmptyState';
import { invoke } from '../../shell';
import { formatSize } from '../../store/tasks';
import { dateText, percentText, similarCount, type SimilarGroup, type SmartAction } from './smartModel';

interface Props {
  groups: SimilarGroup[];
  expanded: ReadonlySet<number>;
  dispatch(action: SmartAction): void;
}

// The groups of a finished scan: each a base file with its similar files, opened on demand.
export default function SimilarResult({ groups, expanded, dispatch }: Props) {
  const { t } = useTranslation();
  const fail = (e: unknown) => dispatch({ type: 'alertSet', text: String(e) });
  const buttons = (path: string) => (
    <>
      <button type="button" className="btn-icon" title={t('common.open')} onClick={() => invoke('open_path', { path }).catch(fail)}>
        ▶
      </button>
      <button type="button" className="btn-icon" onClick={() => invoke('reveal_in_explorer', { path }).catch(fail)}>
        {t('common.folder')}
      </button>
    </>
  );
  return (
    <div className="dg-list" data-testid="sd-result">
      <div className="dg-row">
        <span className="dg-card-name">{t('smartDelete.resultTitle')}</span>
        <span data-testid="sd-counts">{groups.length + ' ' + t('smartDelete.groups') + ' · ' + similarCount(groups) + ' ' + t('smartDelete.similarFiles')}</span>
      </div>
      {groups.length === 0 ? (
        <EmptyState title={t('smartDelete.noSimilarFiles')} hint={t('smartDelete.noSimilarFilesHint')} compact />
      ) : (
        <>
          <div className="dg-row">
            <button type="button" className="btn-icon" onClick={() => dispatch({ type: 'allExpanded' })}>
              {t('smartDelete.expandAll')}
            </button>
            <button type="button" className="btn-icon" onClick={() => dispatch({ type: 'allCollapsed' })}>
              {t('smartDelete.collapseAll')}
            </button>
          </div>
          {groups.map((g, i) => (
            <div key={i} className="dg-panel" data-testid="sd-group">
              <button type="button" className="org-group-toggle" aria-expanded={expanded.has(i)} onClick={() => dispatch({ type: 'groupToggled', index: i })}>
                <span className="dg-card-name">{g.base_file.name}</span>
                <span className="dg-badge">{t('smartDelete.baseFile')}</span>
                <span className="text-adaptive-muted">{formatSize(g.base_file.size)}</span>
                <span>{(g.similar_files?.length ?? 0) + ' ' + t('smartDelete.similarFiles')}</span>
                <span data-testid="sd-group-similarity">{percentText(g.similarity)}</span>
                <span>{expanded.has(i) ? '▲' : '▼'}</span>
              </button>
              {expanded.has(i) && (
                <div className="dg-list">
                  <div className="dg-file">
                    <div className="dg-file-names">
                      <div className="dg-file-path">{g.base_file.path}</div>
                    </div>
                    <span className="text-adaptive-muted">{dateText(g.base_file.modified)}</span>
                    {buttons(g.base_file.path)}
                  </div>
                  {(g.similar_files ?? []).map((s) => (
                    <div key={s.info.path} className="dg-file" data-testid="sd-similar">
                      <div className="dg-file-names">
                        <div>{s.info.name}</div>
                        <div className="dg-file-path text-adaptive-muted">{s.info.path}</div>
                      </div>
                      <span className="text-adaptive-muted">{formatSize(s.info.size)}</span>
                      <span className="text-adaptive-muted">{dateText(s.info.modified)}</span>
                      <span data-testid="sd-score">{percentText(s.similarity_score)}</span>
                      {buttons(s.info.path)}
                    </div>
                  ))}
                </div>
              )}
            </div>
          ))}
        </>
      )}
    </div>
  );
}
