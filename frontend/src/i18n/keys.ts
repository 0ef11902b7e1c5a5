// The marker of a translation key kept in data (a preset list, a label map, a tab table): the
// key itself, written whole, so that the translation check finds it. Keys are never glued
// from parts outside the run-time table of run-time.ts.
export function k<const K extends string>(key: K): K {
  return key;
}
