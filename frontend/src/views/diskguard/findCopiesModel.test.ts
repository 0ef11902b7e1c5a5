import { describe, expect, test } from 'vitest';
import type { ProgressEvent } from '../../store/tasks';
import { copiesOf, findCopiesReducer, findRequest, initialFindCopies, type CopyEntry, type FindCopiesAction, type FindCopiesState } from './findCopiesModel';

const entry = (path: string, match_type = 'identical'): CopyEntry => ({ path, size: 5, modified: 1, match_type, similarity: 1 });
const run = (actions: FindCopiesAction[], from: FindCopiesState = initialFindCopies) => actions.reduce(findCopiesReducer, from);
const tick = (task_id: string): ProgressEvent => ({ task_id, stage: 'hashing', processed_files: 1, total_files: 2, processed_bytes: 0, total_bytes: 0 });

describe('find copies', () => {
  test('the request carries the threshold only in the similar mode', () => {
    expect(findRequest(initialFindCopies, '/s', ['/d'], 'task_1')).toEqual({ seed_path: '/s', search_dirs: ['/d'], recursive: true, match_mode: 'exact', task_id: 'task_1' });
    const similar = run([{ type: 'mode', value: 'similar' }, { type: 'threshold', value: 0.86 }, { type: 'recursive', value: false }]);
    expect(findRequest(similar, '/s', ['/d'], 'task_2')).toEqual({ seed_path: '/s', search_dirs: ['/d'], recursive: false, match_mode: 'similar', similarity_threshold: 0.86, task_id: 'task_2' });
  });

  test('the same folder lines keep the list; a scan clears the last results and follows only its own task', () => {
    const typed = run([{ type: 'dirs', dirs: ['/a', '/b'] }]);
    expect(run([{ type: 'dirs', dirs: ['/a', '/b'] }], typed).dirs).toBe(typed.dirs);
    const done = run([{ type: 'scanStart', taskId: 'task_1' }, { type: 'scanAnswer', taskId: 'task_1', entries: [entry('/s', 'seed'), entry('/d/a'), entry('/d/b')] }, { type: 'scanEnd', taskId: 'task_1' }], typed);
    expect(copiesOf(done).map((e) => e.path)).toEqual(['/d/a', '/d/b']);
    expect([done.scanning, done.taskId]).toEqual([false, null]);
    const next = run([{ type: 'selectAll', paths: ['/d/a', '/d/b'], on: true }, { type: 'scanStart', taskId: 'task_2' }, { type: 'progress', event: tick('task_1') }, { type: 'scanAnswer', taskId: 'task_1', entries: [] }], done);
    expect([next.results, next.selected.size, next.progress]).toEqual([null, 0, null]);
    expect(run([{ type: 'progress', event: tick('task_2') }], next).progress?.task_id).toBe('task_2');
    expect(run([{ type: 'scanFailed', taskId: 'task_2', text: 'Too many' }], next).alert).toBe('Too many');
  });

  test('a deletion: the deleted copies and those gone from the disk leave the list, a failed one stays with its code', () => {
    const found = run([{ type: 'scanStart', taskId: 't' }, { type: 'scanAnswer', taskId: 't', entries: [entry('/s', 'seed'), entry('/d/a'), entry('/d/b'), entry('/d/c')] }]);
    const ticked = run([{ type: 'toggle', path: '/d/a' }, { type: 'toggle', path: '/d/b' }, { type: 'toggle', path: '/d/c' }, { type: 'deleteStart' }], found);
    const report = { deleted: ['/d/a'], failed: [{ path: '/d/b', code: 'PATH_CHANGED', detail: 'replaced' }, { path: '/d/c', code: 'FILE_NOT_FOUND' }], freed_bytes: 5 };
    const after = run([{ type: 'deleteAnswer', report, targets: ['/d/a', '/d/b', '/d/c'] }, { type: 'deleteEnd' }], ticked);
    expect(after.results?.entries.map((e) => e.path)).toEqual(['/s', '/d/b']);
    expect([[...after.selected], [...after.rowErrors], after.deleting, after.report?.freed_bytes]).toEqual([['/d/b'], [['/d/b', 'PATH_CHANGED']], false, 5]);
  });
});
