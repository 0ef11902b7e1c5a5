import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import Alert from '../../components/Alert';
import BusyButton from '../../components/BusyButton';
import ConfirmDialog from '../../components/ConfirmDialog';
import { List } from '../../components/ListRow';
import Pagination from '../../components/Pagination';
import { Spinner } from '../../components/Spinner';
import Toolbar from '../../components/Toolbar';
import { LinkDialog, NewFolderDialog, PrintDialog } from './dialogs';
import FileList from './FileList';
import { BrokenPanel, Crumbs, FolderRow, LinksPanel, SelectionBar, SortBar } from './panels';
import { useVirtualDir } from './useVirtualDir';
import { EMPTY_LINK, PAGE_SIZES, pageInRange, shownSelection, sortFiles } from './vdirModel';
import './virtualdir.css';

export default function VirtualDirView() {
  const { t } = useTranslation();
  const vd = useVirtualDir();
  const { state, dispatch, current, dragOver } = vd;
  const { listing, search, loading, page, pageSize } = state;

  const searchActive = search !== '';
  const { shown: shownFiles } = shownSelection(state);
  const needle = search.toLowerCase();
  const shownDirs = searchActive ? listing.dirs.filter((d) => d.name.toLowerCase().includes(needle)) : listing.dirs;
  const sorted = useMemo(() => sortFiles(shownFiles, state.sortKey, state.sortDir), [shownFiles, state.sortKey, state.sortDir]);
  const shownPage = pageInRange(page, pageSize, sorted.length);
  const pageFiles = sorted.slice((shownPage - 1) * pageSize, shownPage * pageSize);

  return (
    <div className={dragOver ? 'ui-view virtualdir vd-dragging' : 'ui-view virtualdir'} data-testid="virtualdir" {...vd.drag}>
      <div className="vd-header">
        <h1 className="vd-title">{t('virtualDir.title')}</h1>
        <Toolbar>
          <button type="button" className="btn" onClick={() => vd.refresh()}>
            {loading ? '⏳' : '🔄'} {t('virtualDir.refresh')}
          </button>
          <button type="button" className="btn" onClick={() => dispatch({ type: 'newFolder', form: { name: '', error: '', creating: false } })}>
            ＋ {t('virtualDir.newFolder')}
          </button>
          <button type="button" className="btn" onClick={vd.addFiles}>
            ➕ {t('virtualDir.addFiles')}
          </button>
          <button type="button" className="btn" onClick={() => dispatch({ type: 'link', form: { ...EMPTY_LINK } })}>
            🔗 {t('virtualDir.linkDir')}
          </button>
          <BusyButton className="btn" disabled={state.validating} onPress={vd.validate} busy={state.validating} busyContent="...">
            {t('virtualDir.validateRefs')}
          </BusyButton>
        </Toolbar>
      </div>

      <Crumbs vd={vd} />

      <Alert message={state.alert} closeLabel={t('virtualDir.ariaDismiss')} onClose={() => dispatch({ type: 'alert', text: '' })} testId="vd-alert" />

      <Toolbar className="vd-search">
        <span className="emoji">🔍</span>
        <input
          aria-label={t('virtualDir.ariaSearch')}
          placeholder={t('virtualDir.searchPlaceholder')}
          value={search}
          onChange={(e) => dispatch({ type: 'search', text: e.target.value })}
        />
        {searchActive && (
          <span className="text-adaptive-muted" data-testid="vd-search-line">
            {state.searching ? t('virtualDir.searching') : t('virtualDir.globalSearchFound', { count: state.results.length })}
          </span>
        )}
      </Toolbar>

      <BrokenPanel vd={vd} />
      <LinksPanel vd={vd} />
      <SelectionBar vd={vd} />
      {sorted.length > 0 && <SortBar vd={vd} count={sorted.length} />}

      <List>
        {loading ? (
          <div className="vd-empty">
            <Spinner /> {t('common.loading')}
          </div>
        ) : shownDirs.length === 0 && sorted.length === 0 ? (
          <div className="vd-empty text-adaptive-muted" data-testid="vd-empty">
            {searchActive ? t('virtualDir.noSearchResults') : t('virtualDir.noItems')}
            {!searchActive && current !== null && <div>{t('virtualDir.dragHint')}</div>}
          </div>
        ) : (
          <>
            {shownDirs.map((d) => (
              <FolderRow key={d.id} dir={d} vd={vd} />
            ))}
            <FileList files={pageFiles} vd={vd} />
            {sorted.length > 0 && (
              <Pagination
                page={shownPage}
                pageSize={pageSize}
                total={sorted.length}
                onPageChange={(p) => dispatch({ type: 'page', page: p })}
                onPageSizeChange={(size) => dispatch({ type: 'pageSize', size })}
                pageSizeOptions={PAGE_SIZES}
              />
            )}
          </>
        )}
      </List>

      {dragOver && current !== null && (
        <div className="vd-overlay ui-drop-overlay" data-testid="vd-overlay">
          📂 {t('virtualDir.dropToAdd')}
        </div>
      )}

      <NewFolderDialog vd={vd} />
      <LinkDialog vd={vd} />
      <PrintDialog vd={vd} />
      <ConfirmDialog pending={vd.pending} onClose={() => vd.setPending(null)} />
    </div>
  );
}
