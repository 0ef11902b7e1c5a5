// What a delete, clean or migration did to each listed row it was sent for, and the list that
// follows from it: the rows whose action succeeded leave, the rows whose action failed stay with
// their own error, and what the lists count (found, selected, sizes) is counted from what stays.
// One rule for every list of the cleaning and disk guard views.

export interface RowOutcome {
  // Rows whose action succeeded (or whose file is gone): they leave the list.
  done: ReadonlySet<string>;
  // Rows whose action failed, each with its error text: they stay.
  failed: ReadonlyMap<string, string>;
}

// A row's failure as an answer names it.
export interface RowFailure {
  path: string;
  error?: string;
  reason?: string;
  code?: string;
  detail?: string;
}

export interface RowAnswer {
  // The rows whose action succeeded, when the answer lists them.
  done?: unknown;
  // The rows that failed, when the answer lists them.
  failed?: unknown;
  // The error texts, when the answer gives only those.
  errors?: unknown;
}

export const NO_OUTCOME: RowOutcome = { done: new Set(), failed: new Map() };

function failureText(f: RowFailure): string {
  if (typeof f.error === 'string' && f.error !== '') return f.error;
  if (typeof f.reason === 'string' && f.reason !== '') return f.reason;
  const code = typeof f.code === 'string' ? f.code : '';
  const detail = typeof f.detail === 'string' ? f.detail : '';
  return code && detail ? `${code}: ${detail}` : code || detail;
}

function failuresOf(list: unknown): RowFailure[] {
  if (!Array.isArray(list)) return [];
  return list.filter((f): f is RowFailure => typeof f === 'object' && f !== null && typeof (f as RowFailure).path === 'string');
}

// Characters that may follow a path inside an error text ("…: /a/b (os error 13)").
const AFTER_PATH = new Set([' ', ')', '(', '"', "'", ',', ';', '\n', '\t']);

// The longest sent path the text names, so that "/a/b" is not taken for "/a/b/c" or "/a/bc".
export function pathNamedIn(text: string, paths: readonly string[]): string | undefined {
  let best: string | undefined;
  for (const p of paths) {
    if (p === '' || (best !== undefined && p.length <= best.length)) continue;
    let at = text.indexOf(p);
    while (at >= 0) {
      const next = text[at + p.length];
      if (next === undefined || AFTER_PATH.has(next)) {
        best = p;
        break;
      }
      at = text.indexOf(p, at + 1);
    }
  }
  return best;
}

// The outcome of an action on `sent` (in the order sent) from its answer. With the answer's own
// lists ("done", "failed") that is what they say. Without, the failures are those `extra` names
// and those whose error text names a sent path, and the `succeeded` count goes to the other rows
// in the order sent (each list runs its rows in turn and stops at a cancel); an error text that
// names no row leaves no way to tell which rows it stands for, and then no row is taken as done;
// so does a `missed` count (the rows the answer says it passed over) above the failures named.
export function rowOutcome(sent: readonly string[], answer: RowAnswer | null | undefined, succeeded: number, extra: readonly RowFailure[] = [], missed = 0): RowOutcome {
  const inSent = new Set(sent);
  const failed = new Map<string, string>();
  for (const f of [...failuresOf(answer?.failed), ...extra]) if (inSent.has(f.path) && !failed.has(f.path)) failed.set(f.path, failureText(f));
  if (Array.isArray(answer?.done)) {
    const done = new Set((answer.done as unknown[]).filter((p): p is string => typeof p === 'string' && inSent.has(p)));
    for (const p of done) failed.delete(p);
    return { done, failed };
  }
  let unnamed = false;
  const texts = Array.isArray(answer?.errors) ? (answer.errors as unknown[]) : [];
  for (const text of texts) {
    if (typeof text !== 'string' || text === '') continue;
    const path = pathNamedIn(text, sent);
    if (path === undefined) unnamed = true;
    else if (!failed.has(path)) failed.set(path, text);
  }
  const done = new Set<string>();
  if (missed > failed.size) unnamed = true;
  if (!unnamed) {
    let left = Math.max(0, Math.trunc(succeeded) || 0);
    for (const p of sent) {
      if (left === 0) break;
      if (failed.has(p) || done.has(p)) continue;
      done.add(p);
      left -= 1;
    }
  }
  return { done, failed };
}

// A list's rows and what goes with them, as the views hold it.
export interface RowList<T> {
  items: readonly T[];
  selection: ReadonlySet<string>;
  errors: ReadonlyMap<string, string>;
}

// The list after an action on `sent`: the done rows leave it and the selection, the failed ones
// stay with their new error; the other sent rows (not reached) lose an older error.
export function settleRows<T>(list: RowList<T>, keyOf: (item: T) => string, sent: readonly string[], outcome: RowOutcome): { items: T[]; selection: Set<string>; errors: Map<string, string> } {
  const items = list.items.filter((i) => !outcome.done.has(keyOf(i)));
  const staying = new Set(items.map(keyOf));
  const selection = new Set([...list.selection].filter((p) => staying.has(p)));
  const tried = new Set(sent);
  const errors = new Map([...list.errors].filter(([p]) => staying.has(p) && !tried.has(p)));
  for (const [p, text] of outcome.failed) if (staying.has(p)) errors.set(p, text);
  return { items, selection, errors };
}

// Groups of rows (duplicates): each group loses its done rows and stays while it holds `least`
// rows.
export function settleGroups<G, T>(groups: readonly G[], rowsOf: (group: G) => readonly T[], withRows: (group: G, rows: T[]) => G, keyOf: (item: T) => string, outcome: RowOutcome, least = 2): G[] {
  return groups
    .map((g) => {
      const rows = rowsOf(g);
      const left = rows.filter((r) => !outcome.done.has(keyOf(r)));
      return left.length === rows.length ? g : withRows(g, left);
    })
    .filter((g) => rowsOf(g).length >= least);
}

// One row's own action: it left (`error` null) or stays with its error.
export function singleOutcome(path: string, error: string | null): RowOutcome {
  return error === null ? { done: new Set([path]), failed: new Map() } : { done: new Set(), failed: new Map([[path, error]]) };
}
