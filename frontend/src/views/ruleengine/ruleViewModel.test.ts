import { describe, expect, test } from 'vitest';
import { EMPTY_RULE, INTERVAL_PRESETS, type RuleExecutionEvent } from './ruleModel';
import { initialRuleView, ruleViewReducer, type RuleViewAction, type RuleViewState } from './ruleViewModel';
import { initialEditor, ruleEditorReducer, splitPreview } from './ruleEditorModel';

const run = (state: RuleViewState, ...actions: RuleViewAction[]) => actions.reduce(ruleViewReducer, state);
const event = (rule_id: string, timestamp: number, file_name = 'f'): RuleExecutionEvent => ({
  rule_id,
  rule_name: rule_id,
  file_name,
  action_type: 'copy',
  target_path: '/t',
  success: true,
  error: null,
  timestamp,
});

describe('rule list', () => {
  test('a filter or a search starts at page one with nothing selected; clearing the search keeps both', () => {
    const start = run(initialRuleView(0), { type: 'page', page: 3 }, { type: 'toggleSelected', id: 'a' });
    for (const action of [{ type: 'filter', value: 'copy' }, { type: 'search', value: 'x' }] as RuleViewAction[]) {
      const next = ruleViewReducer(start, action);
      expect([next.page, next.selected.size]).toEqual([1, 0]);
    }
    const cleared = run(start, { type: 'clearSearch' });
    expect([cleared.page, [...cleared.selected]]).toEqual([3, ['a']]);
    expect(run(start, { type: 'pageSize', size: 50 })).toMatchObject({ page: 1, pageSize: 50 });
  });

  test('selection toggles one id, select all takes the shown ids, a finished batch empties it', () => {
    let s = run(initialRuleView(0), { type: 'toggleSelected', id: 'a' }, { type: 'toggleSelected', id: 'b' }, { type: 'toggleSelected', id: 'a' });
    expect([...s.selected]).toEqual(['b']);
    s = run(s, { type: 'selectAll', ids: ['x', 'y'] });
    expect([...s.selected]).toEqual(['x', 'y']);
    expect(run(s, { type: 'selectAll', ids: null }).selected.size).toBe(0);
    s = run(s, { type: 'batchStart' }, { type: 'batchDone' });
    expect([s.batchBusy, s.selected.size]).toEqual([true, 0]);
    expect(run(s, { type: 'batchEnd' }).batchBusy).toBe(false);
  });

  test('watched rules come from a list answer only', () => {
    expect([...run(initialRuleView(0), { type: 'watchers', ids: ['a'] }).watching]).toEqual(['a']);
    expect(run(initialRuleView(0), { type: 'watchers', ids: 'nonsense' }).watching.size).toBe(0);
    const gone = run(initialRuleView(0), { type: 'goneWatchers', ids: ['a'] });
    expect([...gone.folderGone]).toEqual(['a']);
    expect(run(gone, { type: 'goneWatchers', ids: [] }).folderGone.size).toBe(0);
    expect(run(gone, { type: 'goneWatchers', ids: null }).folderGone.size).toBe(0);
  });

  test('what a running rule waits for shows until its wait or its run ends', () => {
    const wait = { type: 'waiting', event: { rule_id: 'a', path: '/in/a.txt', holder: 'encrypt_folder /in' } } as const;
    const over = { type: 'waiting', event: { rule_id: 'a', path: null, holder: null } } as const;
    let s = run(initialRuleView(0), { type: 'runStart', id: 'a' }, wait);
    expect(s.waiting).toEqual({ a: { path: '/in/a.txt', holder: 'encrypt_folder /in' } });
    expect(run(s, over).waiting).toEqual({});
    s = run(s, { type: 'runEnd', id: 'a' });
    expect(s.waiting).toEqual({});
  });

  test('runs of two rules end independently', () => {
    const s = run(initialRuleView(0), { type: 'runStart', id: 'a' }, { type: 'runStart', id: 'b' }, { type: 'runEnd', id: 'a' });
    expect([...s.running]).toEqual(['b']);
  });
});

describe('execution log', () => {
  test('an event goes first and sets its rule’s last run; a repeat within 2 s is not logged again', () => {
    let s = run(initialRuleView(0), { type: 'event', event: event('a', 100) }, { type: 'event', event: event('b', 105) });
    expect(s.log.map((e) => e.rule_id)).toEqual(['b', 'a']);
    expect(s.lastRun).toEqual({ a: 100, b: 105 });
    s = run(s, { type: 'event', event: event('a', 101) });
    expect(s.log).toHaveLength(2);
    expect(s.lastRun.a).toBe(101);
  });

  test('a logged event brings each rule’s last run to the newest it holds; clearing keeps the last runs', () => {
    let s = run(initialRuleView(0), { type: 'event', event: event('a', 200, 'x') }, { type: 'event', event: event('a', 150, 'y') });
    expect(s.lastRun.a).toBe(200);
    s = run(s, { type: 'clearLog' });
    expect([s.log.length, s.lastRun.a]).toEqual([0, 200]);
  });
});

describe('rule editor', () => {
  test('an interval that is no preset opens as custom seconds; a preset keeps 60 for the custom field', () => {
    expect(initialEditor({ ...EMPTY_RULE, schedule_secs: 90 })).toMatchObject({ custom: true, customText: '90' });
    expect(initialEditor({ ...EMPTY_RULE, schedule_secs: INTERVAL_PRESETS[1][0] })).toMatchObject({ custom: false, customText: '60' });
  });

  test('custom seconds store only whole positive numbers; choosing custom takes the field’s number', () => {
    let s = initialEditor({ ...EMPTY_RULE, schedule_secs: 300 });
    s = ruleEditorReducer(s, { type: 'interval', value: 'custom' });
    expect([s.custom, s.form.schedule_secs]).toEqual([true, 60]);
    s = ruleEditorReducer(s, { type: 'customText', text: '1.5' });
    expect([s.customText, s.form.schedule_secs]).toEqual(['1.5', 60]);
    s = ruleEditorReducer(s, { type: 'customText', text: '45' });
    expect(s.form.schedule_secs).toBe(45);
    s = ruleEditorReducer(s, { type: 'interval', value: '3600' });
    expect([s.custom, s.form.schedule_secs]).toEqual([false, 3600]);
  });

  test('conditions are added, changed and removed by position', () => {
    let s = initialEditor({ ...EMPTY_RULE });
    s = ruleEditorReducer(ruleEditorReducer(s, { type: 'addCondition' }), { type: 'addCondition' });
    s = ruleEditorReducer(s, { type: 'condition', index: 1, condition: { kind: 'size', op: 'gt', value: '1', value2: '' } });
    s = ruleEditorReducer(s, { type: 'removeCondition', index: 0 });
    expect(s.form.conditions).toEqual([{ kind: 'size', op: 'gt', value: '1', value2: '' }]);
  });

  test('a failed save shows its text and ends the save; a started preview clears the error', () => {
    let s = ruleEditorReducer(initialEditor({ ...EMPTY_RULE }), { type: 'saveStart' });
    s = ruleEditorReducer(s, { type: 'saveFailed', text: 'no' });
    expect([s.saving, s.error]).toEqual([false, 'no']);
    s = ruleEditorReducer(s, { type: 'previewStart' });
    expect([s.previewing, s.error]).toEqual([true, '']);
    expect(ruleEditorReducer(s, { type: 'previewed', files: {} }).preview).toEqual([]);
  });
});

describe('the preview apart', () => {
  const file = (name: string, over: Record<string, unknown> = {}) => ({ path: `/w/${name}`, name, size: 1, modified: 0, ...over });
  const files = [
    file('a.log'),
    file('x.log', { passed_over: 'outside the watched folder, reached through the mount /w/bound' }),
    file('l.log', { file_link: true }),
  ];
  test.each([
    ['delete', ['a.log'], ['x.log', 'l.log']],
    ['move', ['a.log', 'l.log'], ['x.log']],
    ['copy', ['a.log', 'l.log'], ['x.log']],
  ])('%s: acted on %j, left alone %j', (action, acted, alone) => {
    const groups = splitPreview(files, action);
    expect(groups.acted.map((f) => f.name)).toEqual(acted);
    expect(groups.leftAlone.map((f) => f.name)).toEqual(alone);
  });
});
