import { useTranslation } from 'react-i18next';
import ListRow from '../../components/ListRow';
import Toolbar, { SelectAll, Spacer } from '../../components/Toolbar';
import { k } from '../../i18n/keys';
import { fromLink, linkFormOf, shownSelection, totalWord, type FileRef, type SortKey, type VirtualDir as Folder } from './vdirModel';
import type { VirtualDir } from './useVirtualDir';

// Back, the root and the path of folders the view is in.
export function Crumbs({ vd }: { vd: VirtualDir }) {
  const { t } = useTranslation();
  const { crumbs, current } = vd;
  const parentName = crumbs.length >= 2 ? crumbs[crumbs.length - 2].name : t('virtualDir.root');
  return (
    <Toolbar className="vd-crumbs" testId="vd-crumbs">
      {current !== null && (
        <button type="button" className="btn-icon" title={parentName} onClick={() => vd.go(crumbs.slice(0, -1))}>
          ← {t('virtualDir.back')}
        </button>
      )}
      {current === null ? (
        <span>🏠 {t('virtualDir.root')}</span>
      ) : (
        <button type="button" className="vd-crumb" onClick={() => vd.go([])}>
          🏠 {t('virtualDir.root')}
        </button>
      )}
      {crumbs.map((c, i) => (
        <span key={c.id}>
          {' / '}
          {i === crumbs.length - 1 ? (
            <span>{c.name}</span>
          ) : (
            <button type="button" className="vd-crumb" onClick={() => vd.go(crumbs.slice(0, i + 1), false)}>
              {c.name}
            </button>
          )}
        </span>
      ))}
      {current !== null && <span className="vd-hint text-adaptive-faint">{t('virtualDir.dragHint')}</span>}
    </Toolbar>
  );
}

// The answer of "Check References": the broken ones, each removable, or that all are valid.
export function BrokenPanel({ vd }: { vd: VirtualDir }) {
  const { t } = useTranslation();
  const broken = vd.state.broken;
  if (broken === null) return null;
  return (
    <div className="vd-broken" data-testid="vd-broken">
      {broken.length === 0 ? (
        <span>{t('virtualDir.noBrokenRefs')}</span>
      ) : (
        <>
          <Toolbar>
            <span>{t('virtualDir.brokenRefsFound', { count: broken.length })}</span>
            <button type="button" className="btn btn-danger" onClick={vd.removeAllBroken}>
              🗑️ {t('virtualDir.removeAllBrokenRefs', { count: broken.length })}
            </button>
          </Toolbar>
          {broken.map((ref) => (
            <Toolbar key={ref.id} className="vd-mono">
              <span>{ref.real_path}</span>
              <button type="button" className="btn-icon" onClick={() => vd.removeBroken(ref)}>
                {t('virtualDir.removeRef')}
              </button>
            </Toolbar>
          ))}
        </>
      )}
    </div>
  );
}

// The folders of the disk linked into this one.
export function LinksPanel({ vd }: { vd: VirtualDir }) {
  const { t } = useTranslation();
  const links = vd.state.listing.linked_dirs;
  if (links.length === 0) return null;
  return (
    <div className="vd-links" data-testid="vd-links">
      <div>
        🔗 {t('virtualDir.linkedDirs')} ({links.length})
      </div>
      {links.map((l) => (
        <Toolbar key={l.id} testId="vd-link">
          <span className="vd-mono">{l.real_dir_path}</span>
          {l.recursive && <span className="vd-badge">{t('virtualDir.recursive').split(/\s+/)[0]}</span>}
          {l.preserve_structure && <span className="vd-badge">🗂</span>}
          {l.filter_glob && <span className="vd-badge">{l.filter_glob}</span>}
          <Spacer />
          <button type="button" className="btn-icon" onClick={() => vd.dispatch({ type: 'link', form: linkFormOf(l) })}>
            {t('common.edit')}
          </button>
          <button type="button" className="btn-icon" onClick={() => vd.call('open_path', { path: l.real_dir_path })}>
            {t('common.open')}
          </button>
          <button type="button" className="btn-icon" onClick={() => vd.unlink(l)}>
            {t('common.remove')}
          </button>
        </Toolbar>
      ))}
    </div>
  );
}

// Select all, and what goes for the ticked files: open, MD5, remove (of those added by hand).
export function SelectionBar({ vd }: { vd: VirtualDir }) {
  const { t } = useTranslation();
  const { listing } = vd.state;
  const { shown, selected } = shownSelection(vd.state);
  if (shown.length === 0) return null;
  const removable = selected.filter((f) => !fromLink(f, listing.linked_dirs));
  const allSelected = selected.length === shown.length;
  const valid = (): FileRef[] => selected.filter((x) => x.is_valid);
  return (
    <Toolbar className="vd-selection" testId="vd-selection">
      <SelectAll
        label={t('diskGuard.selectAll')}
        ariaLabel={t('virtualDir.ariaSelectAll')}
        count={shown.length}
        checked={allSelected}
        onToggle={() => vd.dispatch({ type: 'selectAll', ids: allSelected ? [] : shown.map((f) => f.id) })}
        selectedText={selected.length > 0 ? t('virtualDir.selected', { count: selected.length }) : undefined}
      />
      <Spacer />
      <button
        type="button"
        className="btn"
        disabled={selected.length === 0}
        onClick={() => vd.openAll(valid())}
      >
        ▶ {t('virtualDir.batchOpen')}
      </button>
      <button type="button" className="btn" disabled={selected.length === 0} onClick={() => valid().forEach((f) => vd.computeMd5(f))}>
        MD5 {t('virtualDir.batchMd5')}
      </button>
      <button type="button" className="btn btn-danger" disabled={removable.length === 0} onClick={() => vd.removeSelected(removable)}>
        🗑️ {t('quickLauncher.batchDelete')}
      </button>
    </Toolbar>
  );
}

const SORTS: [SortKey, string][] = [
  ['name', k('virtualDir.sortName')],
  ['modified', k('virtualDir.sortModified')],
];

// The sort buttons and the count of files shown.
export function SortBar({ vd, count }: { vd: VirtualDir; count: number }) {
  const { t } = useTranslation();
  const { sortKey, sortDir, listing } = vd.state;
  const links = listing.linked_dirs;
  return (
    <Toolbar className="vd-sort">
      <span>{t('common.sortBy')}</span>
      {SORTS.map(([key, label]) => (
        <button key={key} type="button" className={sortKey === key ? 'btn btn-primary' : 'btn'} onClick={() => vd.changeSort(key)}>
          {t(label)}
          {sortKey === key ? (sortDir === 'asc' ? ' ↑' : ' ↓') : ''}
        </button>
      ))}
      <span className="text-adaptive-muted">
        {count} {totalWord(t('pagination.total', { count: '' }))}
        {links.length > 0 && ` · 🔗 ${links.length} ${links.length === 1 ? 'dir' : 'dirs'}`}
      </span>
    </Toolbar>
  );
}

// A virtual folder of the listing: a click (or double click) enters it.
export function FolderRow({ dir, vd }: { dir: Folder; vd: VirtualDir }) {
  const { t } = useTranslation();
  const { crumbs, dispatch } = vd;
  const rename = vd.state.folderRename;
  const enter = () => vd.go([...crumbs, { id: dir.id, name: dir.name }]);
  return (
    <ListRow dense className="vd-dir" testId="vd-dir" data-name={dir.name} onDoubleClick={() => rename === null && enter()}>
      <span className="emoji">📁</span>
      {rename?.id === dir.id ? (
        <input
          autoFocus
          aria-label={t('virtualDir.ariaNewFolderName')}
          value={rename.text}
          onChange={(e) => dispatch({ type: 'folderRename', edit: { id: dir.id, text: e.target.value } })}
          onBlur={vd.finishFolderRename}
          onKeyDown={(e) => {
            if (e.key === 'Enter') vd.finishFolderRename();
            if (e.key === 'Escape') dispatch({ type: 'folderRename', edit: null });
          }}
        />
      ) : (
        <button type="button" className="vd-dir-name" onClick={enter}>
          {dir.name}
        </button>
      )}
      <Spacer />
      <button type="button" className="btn-icon" title={t('virtualDir.rename')} onClick={() => dispatch({ type: 'folderRename', edit: { id: dir.id, text: dir.name } })}>
        {t('common.rename')}
      </button>
      <button type="button" className="btn-icon" onClick={() => vd.deleteFolder(dir.id, dir.name)}>
        {t('common.delete')}
      </button>
    </ListRow>
  );
}
