// Pieces the cleaning view's tabs share: the alert line, the confirmation with its
// pre-formatted detail, the progress block, a tab's heading, its report and a windowed list.

import { useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import ConfirmPanel, { type PendingQuestion } from '../../components/ConfirmPanel';
import { plainText } from '../../i18n/plain';
import type { ProgressEvent } from '../../store/tasks';
import { cleanSize, percentOf, rowAt, rowOffsets, WINDOW_ROW_HEIGHT } from './cleanModel';

// The message as it came, with a close button.
export function CleanAlert({ message, onClose }: { message: string; onClose(): void }) {
  const { t } = useTranslation();
  if (message === '') return null;
  return (
    <div className="dg-alert" role="alert" data-testid="ce-alert">
      <div className="dg-alert-text">{message}</div>
      <button type="button" className="btn-icon" onClick={onClose} aria-label={t('common.close')} title={t('common.close')}>
        ✕
      </button>
    </div>
  );
}

export type PendingClean = PendingQuestion;

// Cancel and Delete; Escape cancels and Enter confirms. The dialog closes before the action runs;
// `destructive` (nothing goes to the Trash) opens it with the focus on Cancel.
export function CleanConfirm({ pending, onClose, destructive = false }: { pending: PendingClean | null; onClose(): void; destructive?: boolean }) {
  return <ConfirmPanel pending={pending} onClose={onClose} destructive={destructive} testId="ce-confirm" detailTestId="ce-confirm-detail" detailClassName="ce-detail" />;
}

export function stageText(stage: string): string {
  return plainText('cleanEngine', 'stage_' + stage) ?? stage;
}

export function CleanProgress({ event }: { event: { processed_files: number; total_files: number; stage: string } | ProgressEvent | null }) {
  const { t } = useTranslation();
  const pct = event ? percentOf(event.processed_files, event.total_files) : 0;
  return (
    <div className="dg-progress" data-testid="ce-progress">
      <div className="dg-progress-line">
        <span data-testid="ce-stage">{event ? stageText(event.stage) : t('cleanEngine.processing')}</span>
        <span>{(event?.processed_files ?? 0) + ' / ' + (event?.total_files ?? 0)}</span>
      </div>
      <div className="dg-bar">
        <div className="dg-bar-fill" style={{ width: pct + '%' }} />
      </div>
    </div>
  );
}

// The icon, title and hint of a tab without scan inputs, and its buttons at the end.
export function TabHead({ icon, title, hint, children }: { icon: string; title: string; hint: string; children: ReactNode }) {
  return (
    <div className="dg-row ce-head">
      <span className="emoji ce-head-icon" aria-hidden="true">
        {icon}
      </span>
      <div className="ce-head-text">
        <div className="dg-card-name">{title}</div>
        <div className="text-adaptive-muted">{hint}</div>
      </div>
      {children}
    </div>
  );
}

interface ReportProps {
  testId: string;
  // The title of a run that did what it was asked, or part of it.
  done: string;
  // The title of a run that did nothing of what it was asked.
  nothing: string;
  // How many items the run did, and how many it failed or passed over.
  succeeded: number;
  problems: number;
  // The figures, one a line; empty ones are left out.
  figures: (string | false | null | undefined)[];
  errors: string[] | null | undefined;
  // The count line of the errors, shown when there are any.
  errorsText(count: number): string;
  // How many error texts are listed under it.
  errorsListed?: number;
  // One line per item passed over: its path and why.
  reasons?: { path: string; text: string }[];
}

// The mark and title of a finished run: the success mark only when nothing failed, a warning
// when only part was done, and no success at all when nothing was.
export function reportMark(succeeded: number, problems: number): 'done' | 'partly' | 'nothing' {
  if (problems <= 0) return 'done';
  return succeeded > 0 ? 'partly' : 'nothing';
}

const MARKS = { done: ['✓ ', 'text-success'], partly: ['⚠ ', 'text-warning'], nothing: ['✗ ', 'text-error'] } as const;

// A finished run: its mark and title, its figures, the reasons of the items passed over, the
// number of errors and their texts.
export function ReportPanel({ testId, done, nothing, succeeded, problems, figures, errors, errorsText, errorsListed = Infinity, reasons = [] }: ReportProps) {
  const list = Array.isArray(errors) ? errors : [];
  const mark = reportMark(succeeded, problems);
  const [sign, tone] = MARKS[mark];
  return (
    <div className="dg-panel" data-testid={testId} data-outcome={mark}>
      <div className={tone} data-testid={testId + '-title'}>
        {sign + (mark === 'nothing' ? nothing : done)}
      </div>
      {figures.map((line, i) => (line ? <div key={i}>{line}</div> : null))}
      {reasons.map((r, i) => (
        <div key={'r' + i} className="dg-file" data-testid={testId + '-reason'}>
          <span className="dg-file-path dg-mono">{r.path}</span>
          <span className="text-error">{r.text}</span>
        </div>
      ))}
      {list.length > 0 && <div className="text-error">{errorsText(list.length)}</div>}
      {list.slice(0, errorsListed).map((e, i) => (
        <div key={i} className="text-error dg-mono">
          {e}
        </div>
      ))}
    </div>
  );
}

// The report of the cleaning module's own tabs: its count line, the space freed when above 0,
// and its errors.
export function CleanReport({ done, succeeded, count, freed, errors, errorsListed }: { done: string; succeeded: number; count: string; freed?: number; errors: string[] | null | undefined; errorsListed?: number }) {
  const { t } = useTranslation();
  const freedLine = (freed ?? 0) > 0 && t('cleanEngine.freed', { size: cleanSize(freed) });
  const problems = Array.isArray(errors) ? errors.length : 0;
  return (
    <ReportPanel
      testId="ce-report"
      done={done}
      nothing={t('cleanEngine.nothingDeleted')}
      succeeded={succeeded}
      problems={problems}
      figures={[count, freedLine]}
      errors={errors}
      errorsText={(n) => t('cleanEngine.errors', { count: n })}
      errorsListed={errorsListed}
    />
  );
}

// Rows of known heights in a box of their own that scrolls: only the rows in sight and a few on
// either side are in the page, so a result of 50,000 costs no more to draw, tick or disable than
// one of 50. A row is WINDOW_ROW_HEIGHT high, or TALL_ROW_HEIGHT when `tall` holds for it (see
// rowOffsets).
const WINDOW_ROWS = 12;
const OVERSCAN = 8;

export function WindowedRows<T>({ items, render, tall, testId }: { items: readonly T[]; render(item: T): ReactNode; tall?(item: T): boolean; testId?: string }) {
  const [top, setTop] = useState(0);
  const offsets = useMemo(() => rowOffsets(items, tall), [items, tall]);
  const all = offsets[items.length];
  const height = WINDOW_ROWS * WINDOW_ROW_HEIGHT;
  const first = Math.max(0, rowAt(offsets, top) - OVERSCAN);
  const last = Math.min(items.length, rowAt(offsets, top + height) + 1 + OVERSCAN);
  return (
    <div className="ce-window" style={{ height: Math.min(all, height) }} onScroll={(e) => setTop(e.currentTarget.scrollTop)} data-testid={testId}>
      <div className="ce-window-all" style={{ height: all }}>
        <div className="ce-window-rows" style={{ transform: `translateY(${offsets[first]}px)` }}>
          {items.slice(first, last).map(render)}
        </div>
      </div>
    </div>
  );
}
