import { describe, expect, it } from 'vitest';
import { helpReducer, initialHelp } from './helpModel';

describe('helpReducer', () => {
  it('opens one question at a time, closes it on a second press, and closes it with a new section', () => {
    let s = initialHelp('start');
    s = helpReducer(s, { type: 'toggle', question: 2 });
    expect(s).toEqual({ sectionId: 'start', open: 2 });
    s = helpReducer(s, { type: 'toggle', question: 3 });
    expect(s.open).toBe(3);
    expect(helpReducer(s, { type: 'toggle', question: 3 }).open).toBe(0);
    expect(helpReducer(s, { type: 'choose', sectionId: 'faq' })).toEqual({ sectionId: 'faq', open: 0 });
  });
});
