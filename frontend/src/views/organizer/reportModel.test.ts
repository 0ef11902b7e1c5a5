import { beforeEach, describe, expect, test } from 'vitest';
import { useAppStore } from '../../store/appStore';
import type { ExecuteReport } from './organizerModel';
import { initialReport, reportReducer, reportSlot, type ReportAction, type ReportState } from './reportModel';

const report = (over: Partial<ExecuteReport> = {}): ExecuteReport => ({ moved: 2, skipped: 0, errors: [], output_path: '/t/organized', undo_id: 'task_1', ...over });
const run = (actions: ReportAction[], from: ReportState = initialReport) => actions.reduce(reportReducer, from);
const reported = run([{ type: 'runStart', taskId: 'task_1' }, { type: 'runReport', taskId: 'task_1', report: report() }]);

describe('the kept report', () => {
  test('a run replaces the last report and its message; only its own answer is taken', () => {
    expect(reported.report).toEqual(report());
    const next = run([{ type: 'runStart', taskId: 'task_2' }], { ...reported, notice: { text: 'old' } });
    expect(next).toMatchObject({ runId: 'task_2', report: null, notice: null });
    expect(run([{ type: 'runReport', taskId: 'task_1', report: report() }], next).report).toBeNull();
    expect(run([{ type: 'runFailed', taskId: 'task_2', text: 'Error: gone' }], next)).toMatchObject({ report: null, notice: { text: 'Error: gone' } });
  });

  test.each<[string, ReportAction[], Partial<ReportState>]>([
    ['all restored', [{ type: 'undone', undoId: 'task_1', restored: 2, failed: 0 }], { report: null, undoing: '', notice: null }],
    [
      'some failed',
      [{ type: 'undone', undoId: 'task_1', restored: 1, failed: 1 }],
      { report: null, undoing: '', notice: { key: 'fileOrganizer.undoPartial', params: { restored: '1', failed: '1' } } },
    ],
    // The journal is untouched: the report and its Undo stay for another try.
    ['the call failed', [{ type: 'undoFailed', undoId: 'task_1', text: 'UNDO_LOG_NOT_FOUND: x' }], { report: report(), undoing: '', notice: { text: 'UNDO_LOG_NOT_FOUND: x' } }],
    // Closed (or a scan) while the undo ran: its answer still ends it and is said.
    ['closed meanwhile', [{ type: 'close' }, { type: 'undone', undoId: 'task_1', restored: 0, failed: 2 }], { report: null, undoing: '', notice: { key: 'fileOrganizer.undoPartial', params: { restored: '0', failed: '2' } } }],
  ])('an undo: %s', (_, actions, expected) => {
    const undoing = run([{ type: 'undoStart', undoId: 'task_1' }], reported);
    expect(undoing.undoing).toBe('task_1');
    expect(run(actions, undoing)).toMatchObject(expected);
  });

  test('an undo starts only for the shown report that offers it, and once', () => {
    const undoing = run([{ type: 'undoStart', undoId: 'task_1' }], reported);
    expect(run([{ type: 'undoStart', undoId: 'task_1' }], undoing)).toBe(undoing);
    expect(run([{ type: 'undoStart', undoId: 'task_9' }], reported)).toBe(reported);
    const none = run([{ type: 'runReport', taskId: 'task_1', report: report({ moved: 0 }) }], reported);
    expect(run([{ type: 'undoStart', undoId: 'task_1' }], none).undoing).toBe('');
    expect(run([{ type: 'close' }], reported).report).toBeNull();
  });
});

describe('the report in the app store', () => {
  beforeEach(() => useAppStore.setState({ kept: {} }));

  test('answers are kept with no view mounted, until the view has shown their message', () => {
    expect(reportSlot.get()).toBe(initialReport);
    reportSlot.dispatch({ type: 'runStart', taskId: 'task_1' });
    reportSlot.dispatch({ type: 'runReport', taskId: 'task_1', report: report() });
    expect(useAppStore.getState().kept[reportSlot.key]).toMatchObject({ report: report() });
    reportSlot.dispatch({ type: 'undoStart', undoId: 'task_1' });
    reportSlot.dispatch({ type: 'undone', undoId: 'task_1', restored: 1, failed: 1 });
    expect(reportSlot.get()).toMatchObject({ report: null, undoing: '', notice: { key: 'fileOrganizer.undoPartial' } });
    reportSlot.dispatch({ type: 'noticeShown' });
    expect(reportSlot.get().notice).toBeNull();
  });
});
