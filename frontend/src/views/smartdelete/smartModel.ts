// The similar-files view's figures as plain functions.

import { k } from '../../i18n/keys';

export const THRESHOLDS = [0.6, 0.7, 0.8, 0.9, 1];

export function thresholdTip(value: number): string {
  if (value >= 1) return k('smartDelete.thresholdExact');
  if (value >= 0.9) return k('smartDelete.thresholdVeryHigh');
  if (value >= 0.8) return k('smartDelete.thresholdHigh');
  return k('smartDelete.thresholdLow');
}

export function percentText(value: number): string {
  return (Number.isFinite(value) ? Math.round(value * 100) : 0) + '%';
}

// Unix seconds as the local date; "—" for 0 or nothing.
export function dateText(seconds: number | null | undefined): string {
  return typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? new Date(seconds * 1000).toLocaleDateString() : '—';
}
