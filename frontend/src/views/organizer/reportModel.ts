// The organizer's last run as the user can still act on it: its report with the Undo, an Undo
// under way, and the message of an answer that the view has not shown yet. It is kept in the app
// store (store/kept.ts) rather than in the view: leaving the view loses none of it, and the
// answer of a run or an Undo that comes while the view is away is there when the user comes
// back. The report stays until its Undo ends, the user closes it, or a new scan or run starts;
// without it nothing in the page would reach the run's undo journal.

import { k } from '../../i18n/keys';
import { keptSlot } from '../../store/kept';
import type { Alert, ExecuteReport } from './organizerModel';

export interface ReportState {
  runId: string; // the task of the last run started ('' = none): only its answer is taken
  report: ExecuteReport | null;
  undoing: string; // the undo id of the Undo under way ('' = none)
  notice: Alert; // an answer's message, until the view has shown it in its alert line
}

export const initialReport: ReportState = { runId: '', report: null, undoing: '', notice: null };

export type ReportAction =
  | { type: 'runStart'; taskId: string }
  | { type: 'runReport'; taskId: string; report: ExecuteReport }
  | { type: 'runFailed'; taskId: string; text: string }
  | { type: 'undoStart'; undoId: string }
  | { type: 'undone'; undoId: string; restored: number; failed: number }
  | { type: 'undoFailed'; undoId: string; text: string }
  | { type: 'close' } // the user closed the report, or started a scan
  | { type: 'noticeShown' };

// Whether the report offers its Undo.
export function canUndo(report: ExecuteReport | null): boolean {
  return !!report?.undo_id && report.moved > 0;
}

export function reportReducer(s: ReportState, a: ReportAction): ReportState {
  switch (a.type) {
    case 'runStart':
      return { ...s, runId: a.taskId, report: null, notice: null };
    case 'runReport':
      return a.taskId === s.runId ? { ...s, report: a.report } : s;
    case 'runFailed':
      return a.taskId === s.runId ? { ...s, notice: { text: a.text } } : s;
    case 'undoStart':
      return s.undoing === '' && canUndo(s.report) && s.report?.undo_id === a.undoId ? { ...s, undoing: a.undoId, notice: null } : s;
    case 'undone': {
      const undoing = s.undoing === a.undoId ? '' : s.undoing;
      const report = s.report?.undo_id === a.undoId ? null : s.report;
      const notice: Alert =
        a.failed > 0 ? { key: k('fileOrganizer.undoPartial'), params: { restored: String(a.restored), failed: String(a.failed) } } : s.notice;
      return { ...s, undoing, report, notice };
    }
    case 'undoFailed':
      // The journal is untouched: the report and its Undo stay for another try.
      return { ...s, undoing: s.undoing === a.undoId ? '' : s.undoing, notice: { text: a.text } };
    case 'close':
      return s.report === null ? s : { ...s, report: null };
    case 'noticeShown':
      return s.notice === null ? s : { ...s, notice: null };
  }
}

export const reportSlot = keptSlot('organizer:report', reportReducer, initialReport);
