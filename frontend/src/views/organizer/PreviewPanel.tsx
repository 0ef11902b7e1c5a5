import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { formatSize } from '../../store/tasks';
import { allPathsOf, type Category, type FileInfo, type ScanPreview } from './organizerModel';

interface RowActions {
  onToggle(path: string): void;
  onOpen(path: string): void;
  onReveal(path: string): void;
  onDelete(path: string): void;
}

interface RowProps extends RowActions {
  file: FileInfo;
  checked: boolean;
  disabled: boolean;
}

const FileRow = memo(function FileRow({ file, checked, disabled, onToggle, onOpen, onReveal, onDelete }: RowProps) {
  const { t } = useTranslation();
  return (
    <div className="org-file" data-testid="org-file" data-path={file.path}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={() => onToggle(file.path)} aria-label={file.name} />
      <div className="org-file-names">
        <div className="org-file-name">{file.name}</div>
        <div className="org-file-path text-adaptive-muted">{file.path}</div>
      </div>
      <span className="org-file-size text-adaptive-muted">{formatSize(file.size)}</span>
      <button type="button" className="btn-icon" onClick={() => onOpen(file.path)}>
        {t('common.open')}
      </button>
      <button type="button" className="btn-icon" onClick={() => onReveal(file.path)}>
        {t('common.folder')}
      </button>
      <button type="button" className="btn-icon" disabled={disabled} onClick={() => onDelete(file.path)}>
        {t('common.delete')}
      </button>
    </div>
  );
});

interface GroupProps extends RowActions {
  category: Category;
  label: string;
  selection: ReadonlySet<string>;
  disabled: boolean;
  onToggleGroup(category: Category): void;
}

const CategoryGroup = memo(function CategoryGroup({ category, label, selection, disabled, onToggleGroup, ...rowActions }: GroupProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLInputElement>(null);
  const ticked = useMemo(() => category.files.reduce((n, f) => (selection.has(f.path) ? n + 1 : n), 0), [category, selection]);
  const all = ticked > 0 && ticked === category.files.length;
  useEffect(() => {
    if (box.current) box.current.indeterminate = ticked > 0 && !all;
  }, [ticked, all]);
  return (
    <div className="org-group" data-testid="org-group" data-category={category.category}>
      <div className="org-group-head">
        <input
          ref={box}
          type="checkbox"
          checked={all}
          disabled={disabled}
          onChange={() => onToggleGroup(category)}
          aria-label={label}
          data-state={all ? 'all' : ticked > 0 ? 'some' : 'none'}
        />
        <button type="button" className="org-group-toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <span className="org-chevron">{open ? '▾' : '▸'}</span>
          <span className="org-group-label" data-testid="org-group-label">
            {label}
          </span>
        </button>
        {ticked > 0 && (
          <span className="org-group-ticked" data-testid="org-group-ticked">
            {ticked + '/' + category.total_count}
          </span>
        )}
        <span className="org-group-count text-adaptive-muted" data-testid="org-group-count">
          {category.total_count + ' ' + t('fileOrganizer.files')}
        </span>
        <span className="org-group-size text-adaptive-muted">{formatSize(category.total_size)}</span>
        {category.truncated && <span className="org-group-top text-adaptive-faint">{'top ' + category.files.length}</span>}
      </div>
      {open && (
        <div className="org-group-files">
          {category.truncated && <div className="org-hint text-adaptive-muted">{t('fileOrganizer.truncatedHint')}</div>}
          {category.files.map((file) => (
            <FileRow key={file.path} file={file} checked={selection.has(file.path)} disabled={disabled} {...rowActions} />
          ))}
        </div>
      )}
    </div>
  );
});

interface Props extends RowActions {
  preview: ScanPreview;
  labels: ReadonlyMap<string, string>;
  selection: ReadonlySet<string>;
  busy: boolean;
  onToggleGroup(category: Category): void;
  onToggleAll(): void;
}

// The scan's preview: its categories, each with its files and a box for the whole group.
export default function PreviewPanel({ preview, labels, selection, busy, onToggleGroup, onToggleAll, ...rowActions }: Props) {
  const { t } = useTranslation();
  const allPaths = useMemo(() => allPathsOf(preview), [preview]);
  const allTicked = allPaths.length > 0 && allPaths.every((p) => selection.has(p));
  return (
    <div className="org-preview" data-testid="org-preview">
      <div className="org-preview-head">
        <span className="org-box-title">{t('fileOrganizer.previewTitle')}</span>
        <label className="org-check">
          <input type="checkbox" role="switch" checked={allTicked} disabled={busy || allPaths.length === 0} onChange={onToggleAll} data-testid="org-select-all" />
          {allTicked ? t('fileOrganizer.deselectAll') : t('fileOrganizer.selectAll')}
        </label>
        <span data-testid="org-selected-count">{selection.size + t('fileOrganizer.selected')}</span>
        <span className="text-adaptive-muted" data-testid="org-total">
          {t('fileOrganizer.totalFiles', { count: preview.total_files })}
        </span>
      </div>
      {preview.has_truncated && (
        <div className="org-warning" data-testid="org-truncated">
          {t('fileOrganizer.truncatedWarning', { total: preview.scanned_files, shown: 200 })}
        </div>
      )}
      {preview.preview.length === 0 ? (
        <div className="text-adaptive-muted">{t('fileOrganizer.noFilesFound')}</div>
      ) : (
        preview.preview.map((c) => (
          <CategoryGroup
            key={c.category}
            category={c}
            label={labels.get(c.category) ?? c.category}
            selection={selection}
            disabled={busy}
            onToggleGroup={onToggleGroup}
            {...rowActions}
          />
        ))
      )}
    </div>
  );
}
