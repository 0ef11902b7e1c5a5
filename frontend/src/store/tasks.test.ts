import { describe, expect, test } from 'vitest';
import {
  applyComplete,
  applyProgress,
  formatSize,
  makeTaskId,
  makeTimedTaskId,
  type ProgressEvent,
  type ProgressMap,
} from './tasks';

function event(task_id: string, stage: string, processed_files = 1): ProgressEvent {
  return { task_id, stage, processed_files, total_files: 10, processed_bytes: 100, total_bytes: 1000 };
}

// `completed` completed records then `running` running ones, oldest first.
function mapWith(completed: number, running: number): ProgressMap {
  let map: ProgressMap = new Map();
  for (let i = 0; i < completed; i++) {
    map = new Map(map).set(`c${i}`, { ...event(`c${i}`, 'done'), completed: true, errors: [] });
  }
  for (let i = 0; i < running; i++) {
    map = new Map(map).set(`r${i}`, { ...event(`r${i}`, 'hashing'), completed: false, errors: [] });
  }
  return map;
}

describe('progress records', () => {
  test('stage "done" completes the record and keeps its errors', () => {
    let map = applyComplete(new Map(), { task_id: 't', processed_files: 1, total_files: 2, errors: ['e1'] });
    map = applyProgress(map, event('t', 'hashing'));
    expect(map.get('t')).toMatchObject({ completed: false, errors: ['e1'], stage: 'hashing' });
    map = applyProgress(map, event('t', 'done', 2));
    expect(map.get('t')).toMatchObject({ completed: true, errors: ['e1'], processed_files: 2 });
  });

  test('a completion for a task never seen starts from zero bytes and stage "done"', () => {
    const map = applyComplete(new Map(), { task_id: 'x', processed_files: 3, total_files: 4, errors: [] });
    expect(map.get('x')).toEqual({
      task_id: 'x',
      processed_bytes: 0,
      total_bytes: 0,
      processed_files: 3,
      total_files: 4,
      stage: 'done',
      completed: true,
      errors: [],
    });
  });

  test.each([
    // [completed before, running, how the last record arrives, completed records left]
    [24, 16, 'completion', 20],
    [24, 16, 'done event', 20],
    [19, 21, 'completion', 20],
    [20, 20, 'progress event', 20],
  ])('%i completed + %i running, then a %s: %i completed remain', (completed, running, how, left) => {
    let map = mapWith(completed, running);
    if (how === 'completion') map = applyComplete(map, { task_id: 'n', processed_files: 1, total_files: 1, errors: [] });
    else map = applyProgress(map, event('n', how === 'done event' ? 'done' : 'hashing'));
    const records = [...map.values()];
    expect(records.filter((r) => r.completed)).toHaveLength(left);
    expect(records.filter((r) => !r.completed)).toHaveLength(running + (how === 'progress event' ? 1 : 0));
    if (left < completed + 1 && how !== 'progress event') expect(map.has('c0')).toBe(false);
    expect(map.has('n')).toBe(true);
  });

  test('below 41 records nothing is pruned', () => {
    const map = applyProgress(mapWith(39, 0), event('n', 'done'));
    expect(map.size).toBe(40);
  });
});

describe('size texts', () => {
  test.each([
    [0, '0 B', '0 B', '0 B'],
    [-5, '0 B', '0 B', '0 B'],
    [NaN, '0 B', '0 B', '0 B'],
    [512, '512 B', '512 B', '512.0 B'],
    [1023, '1023 B', '1023 B', '1023.0 B'],
    [1024, '1 KB', '1.0 KB', '1.0 KB'],
    [1536, '1.5 KB', '1.5 KB', '1.5 KB'],
    [2048, '2 KB', '2.0 KB', '2.0 KB'],
    [5 * 1024 ** 5, '5120 TB', '5120.0 TB', '5120.0 TB'],
  ])('%d bytes: %s, %s, %s', (bytes, short, fromKb, fixed) => {
    expect(formatSize(bytes, 'short')).toBe(short);
    expect(formatSize(bytes, 'fixedFromKb')).toBe(fromKb);
    expect(formatSize(bytes, 'fixed')).toBe(fixed);
  });
});

describe('task ids', () => {
  test('random and timed forms', () => {
    expect(makeTaskId('clean_', 1718000000000)).toMatch(/^clean_1718000000000_[0-9a-z]{7}$/);
    expect(makeTaskId('task_')).not.toBe(makeTaskId('task_'));
    expect(makeTimedTaskId('dup_scan_', 42)).toBe('dup_scan_42');
    expect(makeTimedTaskId('encfolder-', 42)).toBe('encfolder-42');
  });
});
