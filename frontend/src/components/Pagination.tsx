import { useTranslation } from 'react-i18next';

interface Props {
  page: number; // 1-based
  pageSize: number;
  total: number;
  onPageChange(page: number): void;
  onPageSizeChange?(size: number): void;
  pageSizeOptions?: number[];
}

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / Math.max(1, pageSize)));
}

export default function Pagination({
  page,
  pageSize,
  total,
  onPageChange,
  onPageSizeChange,
  pageSizeOptions = [20, 50, 100],
}: Props) {
  const { t } = useTranslation();
  const pages = pageCount(total, pageSize);
  const first = page <= 1;
  const last = page >= pages;
  return (
    <div className="pagination">
      <span className="pagination-total text-adaptive-muted">{t('pagination.total', { count: total })}</span>
      <button type="button" className="btn-icon" title="First" disabled={first} onClick={() => onPageChange(1)}>
        «
      </button>
      <button type="button" className="btn-icon" disabled={first} onClick={() => onPageChange(page - 1)}>
        ←
      </button>
      <span className="pagination-pages">
        {page} / {pages}
      </span>
      <button type="button" className="btn-icon" disabled={last} onClick={() => onPageChange(page + 1)}>
        →
      </button>
      <button type="button" className="btn-icon" title="Last" disabled={last} onClick={() => onPageChange(pages)}>
        »
      </button>
      {onPageSizeChange && (
        <select
          className="pagination-size"
          aria-label={t('pagination.pageSize')}
          value={pageSize}
          onChange={(e) => onPageSizeChange(Number(e.target.value))}
        >
          {pageSizeOptions.map((size) => (
            <option key={size} value={size}>
              {size} / {t('pagination.page')}
            </option>
          ))}
        </select>
      )}
    </div>
  );
}
