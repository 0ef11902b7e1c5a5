import { afterEach, describe, expect, test, vi } from 'vitest';
import { buildRequest, EMPTY_FILTERS, INITIAL_STATE, localDaySeconds, logReducer, readCount, readThreshold, type LogAction } from './logModel';

describe('typed settings values', () => {
  test.each([
    ['30', 50],
    ['120', 99],
    ['x', 90],
    ['', 90],
    ['75', 75],
    ['50', 50],
    ['99.7', 99],
  ])('threshold %j gives %i', (text, value) => {
    expect(readThreshold(text)).toBe(value);
  });

  test.each([
    ['', 0],
    ['x', 0],
    ['-4', 0],
    ['12', 12],
    ['4000', 4000],
  ])('days or megabytes %j give %i', (text, value) => {
    expect(readCount(text)).toBe(value);
  });
});

describe('the query request', () => {
  afterEach(() => vi.unstubAllEnvs());

  test('empty filters send nulls, the page and its size', () => {
    expect(buildRequest(EMPTY_FILTERS, 2, 50)).toEqual({
      module: null,
      success: null,
      search: null,
      ts_from: null,
      ts_to: null,
      limit: 50,
      offset: 100,
    });
  });

  test('module, status and the trimmed search', () => {
    const r = buildRequest({ ...EMPTY_FILTERS, module: 'encryptor', status: 'failed', search: '  abc ' }, 0, 10);
    expect(r).toMatchObject({ module: 'encryptor', success: false, search: 'abc' });
    expect(buildRequest({ ...EMPTY_FILTERS, status: 'success', search: '   ' }, 0, 10)).toMatchObject({ success: true, search: null });
  });

  test('the date bounds are local midnight and 23:59:59 of their days', () => {
    const r = buildRequest({ ...EMPTY_FILTERS, dateFrom: '2025-03-05', dateTo: '2025-03-05' }, 0, 10);
    expect(r.ts_from).toBe(Math.floor(new Date(2025, 2, 5, 0, 0, 0).getTime() / 1000));
    expect((r.ts_to as number) - (r.ts_from as number)).toBe(86399);
    expect(localDaySeconds('5.3.2025', 0, 0, 0)).toBeNull();
  });
});

describe('the view state', () => {
  const run = (actions: LogAction[]) => actions.reduce(logReducer, INITIAL_STATE);

  test('a query moves the pager at once and clears the error', () => {
    const started = run([{ type: 'error', text: 'old' }, { type: 'queryStart', page: 2 }]);
    expect(started).toMatchObject({ page: 2, error: '' });
  });

  test('filters change one at a time and reset together', () => {
    const set = run([{ type: 'filter', patch: { module: 'encryptor' } }, { type: 'filter', patch: { search: 'abc' } }]);
    expect(set.filters).toEqual({ ...EMPTY_FILTERS, module: 'encryptor', search: 'abc' });
    expect(logReducer(set, { type: 'resetFilters' }).filters).toEqual(EMPTY_FILTERS);
  });
});
