// The Settings view's pure parts.

// "kestrav-config-2025-03-05.json": the date is today's in UTC.
export function exportFileName(now: Date = new Date()): string {
  return `kestrav-config-${now.toISOString().slice(0, 10)}.json`;
}

export const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

// The displayed zoom as a whole percentage.
export function zoomPercent(factor: number): string {
  return `${Math.round(factor * 100)}%`;
}

export interface ImportResult {
  launcher_imported?: number;
  rules_imported?: number;
  virtual_dirs_imported?: number;
  virtual_refs_imported?: number;
}

// A swatch shows a colour at full opacity: "rgba(10,15,30,0.88)" becomes "rgba(10,15,30,1)".
export function opaque(color: string): string {
  return color.replace(/^rgba\(([^,]+),([^,]+),([^,]+),[^)]+\)$/, 'rgba($1,$2,$3,1)');
}
