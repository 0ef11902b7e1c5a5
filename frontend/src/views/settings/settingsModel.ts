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

// The automatic update check: preferences only the page reads and writes.
export const AUTO_UPDATE_KEY = 'auto_update_enabled';
export const LAST_UPDATE_CHECK_KEY = 'last_update_check';
export const AUTO_CHECK_DELAY_MS = 5000;
export const UPDATE_CHECK_INTERVAL_MS = 86_400_000;

// Whether the automatic check is on: anything but "false" (a failed read included) counts as on.
export function autoUpdateOn(stored: unknown): boolean {
  return stored !== 'false';
}

// Whether a day has passed since the last check (stored as milliseconds; unreadable counts as 0).
export function updateCheckDue(lastStored: unknown, now: number): boolean {
  const last = typeof lastStored === 'string' && lastStored.trim() !== '' ? Number(lastStored) : 0;
  return now - (Number.isFinite(last) ? last : 0) >= UPDATE_CHECK_INTERVAL_MS;
}

// The download's percentage: 0 while no total is known.
export function downloadPercent(received: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((received / total) * 100));
}
