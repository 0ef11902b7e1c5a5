import { describe, expect, test } from 'vitest';
import {
  logMark,
  addEvent,
  bytesToMb,
  countdown,
  decodeError,
  EMPTY_RULE,
  filterRules,
  formFromRule,
  intervalLabel,
  LOG_KEPT,
  localToSeconds,
  mbToBytes,
  previewSize,
  ruleRequest,
  secondsToLocal,
  validateRule,
  type Rule,
  type RuleExecutionEvent,
} from './ruleModel';

// A lookup that answers the key itself, so a decoded text names the key it used.
const t = (key: string, options?: Record<string, unknown>) => {
  if (options && 'defaultValue' in options && !['ruleEngine.actionCopy', 'ruleEngine.actionMove', 'ruleEngine.actionDelete'].includes(key))
    return String(options.defaultValue);
  return `<${key}>`;
};

describe('error decoder', () => {
  test.each([
    ['SUMMARY:0:0:0', 'copy', '<ruleEngine.noMatchingFiles>'],
    ['SUMMARY:2:0:0', 'copy', '<ruleEngine.actionCopy> ×2'],
    ['SUMMARY:2:0:0', 'delete', '<ruleEngine.actionDelete> ×2'],
    ['SUMMARY:3', 'rename', 'rename ×3'],
    ['SUMMARY:0:2:0', 'copy', '<ruleEngine.skippedIdentical> ×2'],
    ['SUMMARY:2:1:0:STOPPED', 'move', '<ruleEngine.actionMove> ×2 · <ruleEngine.skippedMove> ×1 · <ruleEngine.stopped>'],
    // A delete skips only a file already gone: never a copy's text.
    ['SUMMARY:3:2:0', 'delete', '<ruleEngine.actionDelete> ×3 · <ruleEngine.skippedDelete> ×2'],
    ['SKIPPED_IDENTICAL', 'delete', '<ruleEngine.skippedDelete>'],
    ['SKIPPED_IDENTICAL', 'move', '<ruleEngine.skippedMove>'],
    ['SKIPPED_IDENTICAL', 'copy', '<ruleEngine.skippedIdentical>'],
    ['SUMMARY:0:0:4', 'move', '<ruleEngine.executionFailed> ×4'],
    ['RULE_SELF_LOOP: 监听目录和目标目录不能相同', 'copy', '<ruleEngine.ruleSelfLoop>'],
    ['WATCH_START_FAILED: x', 'copy', '<ruleEngine.watchDirNotReadable>'],
    ['PATH_NOT_FOUND: /f', 'copy', '<quickLauncher.invalidPath>'],
    ['TARGET_CONTAINS_SOURCE', 'copy', '<ruleEngine.targetContainsSource>'],
    ['io: COPY_FAILED PERMISSION_DENIED', 'copy', '<ruleEngine.permissionDenied>'],
    ['x MOVE_FAILED: y', 'move', '<ruleEngine.moveFailed>'],
    ['MAX_RULES_REACHED: maximum 500 rules allowed', 'move', 'MAX_RULES_REACHED: maximum 500 rules allowed'],
  ])('%s (%s)', (text, action, shown) => expect(decodeError(text, t, action)).toBe(shown));

  test('a file a removing rule passed over names the link that led outside its folder', () => {
    const withLink = (key: string, options?: Record<string, unknown>) => `${key} ${String(options?.link)}`;
    expect(decodeError('outside the watched folder, reached through the link /w/linked dir', withLink, 'delete')).toBe(
      'ruleEngine.outsideWatchFolder /w/linked dir',
    );
    const withMount = (key: string, options?: Record<string, unknown>) => `${key} ${String(options?.path)}`;
    expect(decodeError('outside the watched folder, reached through the mount /w/bound', withMount, 'move')).toBe(
      'ruleEngine.outsideThroughMount /w/bound',
    );
  });
});

describe('times', () => {
  test.each([
    [0, '<ruleEngine.scheduleNone>'], [45, '45s'], [90, '1m30s'], [3600, '1h'], [5400, '1h30m'], [93600, '1d2h'],
  ])('interval %d → %s', (secs, text) => expect(intervalLabel(secs, t)).toBe(text));

  test('countdown from the last run', () => {
    expect(countdown(undefined, 300, 1000, t)).toBeNull();
    expect(countdown(1000, 0, 1000, t)).toBeNull();
    expect(countdown(1000, 300, 1100, t)).toBe('3m');
    expect(countdown(1000, 300, 1250, t)).toBe('50s');
    expect(countdown(1000, 300, 1300, t)).toBe('<ruleEngine.running>');
    expect(countdown(1000, 86400, 1000, t)).toBe('24h');
  });
});

describe('execution log', () => {
  const event = (over: Partial<RuleExecutionEvent>): RuleExecutionEvent => ({
    rule_id: 'r', rule_name: 'R', file_name: 'a.txt', action_type: 'copy', target_path: '/t', success: true, error: null, timestamp: 100, ...over,
  });
  test('a repeat within 2 s is dropped; 2 s or more, or another file or action, is kept', () => {
    let log = addEvent([], event({}));
    const same = log;
    log = addEvent(log, event({ timestamp: 101 }));
    expect(log).toBe(same);
    log = addEvent(log, event({ timestamp: 102 }));
    log = addEvent(log, event({ timestamp: 102, file_name: 'b.txt' }));
    log = addEvent(log, event({ timestamp: 102, action_type: 'move' }));
    expect(log.map((e) => [e.file_name, e.action_type, e.timestamp])).toEqual([
      ['a.txt', 'move', 102], ['b.txt', 'copy', 102], ['a.txt', 'copy', 102], ['a.txt', 'copy', 100],
    ]);
  });
  test('the 51st distinct event pushes the oldest out', () => {
    let log: RuleExecutionEvent[] = [];
    for (let i = 0; i < LOG_KEPT + 1; i++) log = addEvent(log, event({ timestamp: i * 10 }));
    expect(log).toHaveLength(LOG_KEPT);
    expect(log.at(-1)?.timestamp).toBe(10);
  });
});

const rule = (id: string, over: Partial<Rule> = {}): Rule => ({
  id, name: id, watch_path: '/w', pattern: '*', pattern_type: 'glob', action_type: 'move', target_path: '/t', enabled: true, ...over,
});

describe('filter and form', () => {
  test('the action filter and a search over name, paths and pattern', () => {
    const rules = [
      rule('a', { action_type: 'delete', pattern: '*.PDF' }),
      rule('b', { action_type: 'delete' }),
      rule('c', { action_type: 'copy', name: 'pdf copies' }),
      rule('d', { action_type: 'delete', target_path: '/x/pdf' }),
    ];
    expect(filterRules(rules, 'delete', 'pdf').map((r) => r.id)).toEqual(['a', 'd']);
    expect(filterRules(rules, '', ' pdf ').map((r) => r.id)).toEqual(['a', 'c', 'd']);
  });

  test('checks in order, the name against other rules only', () => {
    const rules = [rule('1', { name: 'backup' })];
    const form = { ...EMPTY_RULE };
    expect(validateRule(form, rules, null)).toBe('ruleEngine.ruleNameRequired');
    form.name = 'BACKUP ';
    expect(validateRule(form, rules, null)).toBe('ruleEngine.watchPathRequired');
    form.watch_path = '/w';
    expect(validateRule(form, rules, null)).toBe('ruleEngine.patternRequired');
    form.pattern = '*';
    expect(validateRule(form, rules, null)).toBe('ruleEngine.targetPathRequired');
    expect(validateRule({ ...form, action_type: 'delete' }, rules, null)).toBe('ruleEngine.nameAlreadyExists');
    form.target_path = '/t';
    expect(validateRule(form, rules, null)).toBe('ruleEngine.nameAlreadyExists');
    expect(validateRule(form, rules, '1')).toBeNull();
  });

  test('a stored rule with missing fields opens with no nulls, and the request carries all sixteen', () => {
    const form = formFromRule(rule('x', { schedule_time: null, tag: null, recursive: null, conditions: 'not json', condition_logic: null }));
    const request = ruleRequest(form);
    expect(Object.keys(request)).toHaveLength(16);
    expect(Object.values(request).some((v) => v === null || v === undefined)).toBe(false);
    expect(request.conditions).toBe('[]');
    expect(request.condition_logic).toBe('and');
    const parsed = formFromRule(rule('y', { conditions: '[{"kind":"size","op":"gt","value":"1572864","value2":""}]' }));
    expect(ruleRequest(parsed).conditions).toBe('[{"kind":"size","op":"gt","value":"1572864","value2":""}]');
  });
});

describe('converters', () => {
  test.each([
    ['1.5', '1572864'], ['0.1', '104858'], ['0', '0'], ['', ''], ['-1', ''], ['abc', ''],
  ])('%s MB → %s bytes', (mb, bytes) => expect(mbToBytes(mb)).toBe(bytes));
  test.each([
    ['1572864', '1.5'], ['104858', '0.1'], ['1048576', '1'], ['0', '0'], ['', ''],
  ])('%s bytes shows as %s MB', (bytes, mb) => expect(bytesToMb(bytes)).toBe(mb));

  test('a local minute and its range end in Unix seconds, and back', () => {
    const start = localToSeconds('2026-03-04T10:30', false);
    const end = localToSeconds('2026-03-04T10:30', true);
    expect(Number(start)).toBe(new Date(2026, 2, 4, 10, 30, 0).getTime() / 1000);
    expect(Number(end) - Number(start)).toBe(59);
    expect(secondsToLocal(end)).toBe('2026-03-04T10:30');
    expect(localToSeconds('', true)).toBe('0');
    expect(secondsToLocal('0')).toBe('');
  });

  test.each([[512, '512 B'], [2048, '2 KB'], [1572864, '1.5 MB']])('preview size %d', (n, text) => expect(previewSize(n)).toBe(text));
});

describe('log marks', () => {
  test.each([
    [{ success: true, error: 'SUMMARY:0:0:0:STOPPED' }, 'stopped'],
    [{ success: true, error: 'SUMMARY:2:1:0:STOPPED' }, 'stopped'],
    [{ success: true, error: 'SUMMARY:2:0:0' }, 'success'],
    [{ success: true, error: null }, 'success'],
    [{ success: true, error: 'NO_MATCHING_FILES' }, 'info'],
    [{ success: true, error: 'SUMMARY:0:0:0' }, 'info'],
    [{ success: true, error: 'SUMMARY:0:3:0' }, 'info'],
    [{ success: true, error: 'SUMMARY:1:3:0' }, 'success'],
    [{ success: false, error: 'SUMMARY:0:0:2' }, 'failure'],
    [{ success: false, error: 'SUMMARY:0:1:1' }, 'failure'],
    [{ success: false, error: 'MOVE_FAILED: x' }, 'failure'],
    [{ success: true, error: 'outside the watched folder, reached through the link /w/l' }, 'info'],
    [{ success: true, error: 'outside the watched folder, reached through the mount /w/m' }, 'info'],
  ])('%j → %s', (e, mark) => expect(logMark(e)).toBe(mark));
});
