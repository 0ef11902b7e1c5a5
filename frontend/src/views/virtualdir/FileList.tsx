import { useTranslation } from 'react-i18next';
import ListRow, { RowText } from '../../components/ListRow';
import { Spinner } from '../../components/Spinner';
import { fromLink, groupFiles, lastComponent, type FileRef } from './vdirModel';
import type { VirtualDir } from './useVirtualDir';

// One file reference: its box, name (or its rename field), path, actions and computed MD5.
function FileRow({ file, vd }: { file: FileRef; vd: VirtualDir }) {
  const { t } = useTranslation();
  const { state, dispatch, copied } = vd;
  const linked = fromLink(file, state.listing.linked_dirs);
  const hash = state.md5[file.id];
  const rename = state.fileRename;
  return (
    <div data-testid="vd-file" data-path={file.real_path}>
      <ListRow
        dense
        invalid={!file.is_valid}
        className={state.highlight === file.id ? 'vd-file vd-highlight' : 'vd-file'}
        title={file.is_valid ? t('virtualDir.doubleClickToOpen') : t('virtualDir.invalidPath')}
        onClick={() => dispatch({ type: 'highlight', id: file.id })}
        onDoubleClick={() => file.is_valid && vd.call('open_path', { path: file.real_path })}
      >
        <input
          type="checkbox"
          aria-label={t('virtualDir.ariaSelectItem', { name: file.name })}
          checked={state.selected.has(file.id)}
          onClick={(e) => e.stopPropagation()}
          onChange={() => dispatch({ type: 'toggleSelect', id: file.id })}
        />
        <span className="emoji">{file.is_valid ? '📄' : '⚠️'}</span>
        <RowText>
          {rename?.id === file.id ? (
            <input
              autoFocus
              aria-label={t('virtualDir.ariaNewFileName')}
              value={rename.text}
              onClick={(e) => e.stopPropagation()}
              onChange={(e) => dispatch({ type: 'fileRename', edit: { id: file.id, text: e.target.value } })}
              onBlur={vd.finishFileRename}
              onKeyDown={(e) => {
                if (e.key === 'Enter') vd.finishFileRename();
                if (e.key === 'Escape') dispatch({ type: 'fileRename', edit: null });
              }}
            />
          ) : (
            <div className="vd-file-name">{file.name}</div>
          )}
          <div className="vd-file-path vd-mono text-adaptive-muted">{file.real_path}</div>
        </RowText>
        <div className="ui-row-actions ui-row-actions-wrap vd-buttons" onClick={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
          {file.is_valid && (
            <>
              <button type="button" className="btn-icon" onClick={() => vd.call('open_path', { path: file.real_path })}>
                {t('common.open')}
              </button>
              <button type="button" className="btn-icon" onClick={() => dispatch({ type: 'printing', printing: { ref: file, opening: false } })}>
                {t('common.print')}
              </button>
              <button type="button" className="btn-icon" onClick={() => vd.call('reveal_in_explorer', { path: file.real_path })}>
                {t('common.folder')}
              </button>
              <button type="button" className="btn-icon" onClick={() => vd.call('show_file_properties', { path: file.real_path })}>
                {t('common.properties')}
              </button>
              <button type="button" className="btn-icon" title={t('virtualDir.computeMd5')} onClick={() => vd.computeMd5(file)}>
                {hash?.loading ? <Spinner /> : 'MD5'}
              </button>
              <button type="button" className="btn-icon" title={t('virtualDir.copyPath')} onClick={() => vd.copy(`path:${file.id}`, file.real_path)}>
                {copied === `path:${file.id}` ? '✓' : t('common.copy')}
              </button>
              <button
                type="button"
                className="btn-icon"
                title={t('virtualDir.renameFileTooltip')}
                onClick={() => dispatch({ type: 'fileRename', edit: { id: file.id, text: file.name } })}
              >
                {t('common.rename')}
              </button>
            </>
          )}
          {!linked && (
            <button type="button" className="btn-icon" onClick={() => vd.removeRef(file.id)}>
              {t('common.remove')}
            </button>
          )}
        </div>
      </ListRow>
      {hash && !hash.loading && hash.value !== '' && (
        <button
          type="button"
          className="vd-md5 vd-mono"
          data-testid="vd-md5"
          title={t('virtualDir.copyMd5', { defaultValue: 'Copy MD5' })}
          onClick={() => vd.copy(`md5:${file.id}`, hash.value)}
        >
          {hash.value} {copied === `md5:${file.id}` ? '✓' : ''}
        </button>
      )}
    </div>
  );
}

// A page of files: under their linked folders and "added by hand" when the folder has links.
export default function FileList({ files, vd }: { files: FileRef[]; vd: VirtualDir }) {
  const { t } = useTranslation();
  const links = vd.state.listing.linked_dirs;
  const row = (file: FileRef) => <FileRow key={file.id} file={file} vd={vd} />;
  if (links.length === 0) return <>{files.map(row)}</>;
  const { groups, manual } = groupFiles(files, links);
  return (
    <>
      {groups.map(({ link: l, files: members }) => (
        <div key={l.id} className="vd-group" data-testid="vd-link-group" data-link={l.real_dir_path}>
          <div className="vd-group-head">
            🔗 <b>{lastComponent(l.real_dir_path)}</b> <span className="vd-mono text-adaptive-muted">{l.real_dir_path}</span>
            {l.recursive && ' ↻'} {l.filter_glob && <span className="vd-badge">{l.filter_glob}</span>} ({members.length})
          </div>
          {members.map(row)}
        </div>
      ))}
      {manual.length > 0 && (
        <div className="vd-group" data-testid="vd-manual-group">
          <div className="vd-group-head">
            📎 {t('virtualDir.manualFiles')} ({manual.length})
          </div>
          {manual.map(row)}
        </div>
      )}
    </>
  );
}
