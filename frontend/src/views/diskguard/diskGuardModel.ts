// The disk guard's texts and figures as plain functions: the alert's decoding and its two
// permission rules, rates, sizes in GB, usage colours and the find-copies error keys.

import { plainText } from '../../i18n/plain';
import { FIND_COPIES_CODES } from '../../i18n/runtime';
import { k } from '../../i18n/keys';

export interface DecodedAlert {
  key?: string;
  params?: Record<string, string>;
  text?: string;
  permissionHint: boolean;
}

// The alert line's rule: the back-end's permission codes, or "access" and "denied" as words
// separated by white space, in any case.
export function alertWantsPermissionHint(text: string): boolean {
  return (
    text.includes('PERMISSION_DENIED') ||
    text.includes('Access is denied') ||
    text.includes('ERROR_ACCESS_DENIED') ||
    /\baccess\s+denied\b/i.test(text)
  );
}

export function decodeAlert(text: string): DecodedAlert {
  if (text.startsWith('HEALTH_POWERSHELL_UNAVAILABLE')) return { key: k('diskGuard.errorPowershellUnavailable'), permissionHint: false };
  if (text.startsWith('HEALTH_POWERSHELL_FAILED:')) {
    return {
      key: k('diskGuard.errorPowershellFailed'),
      params: { detail: text.slice('HEALTH_POWERSHELL_FAILED:'.length).trim() },
      permissionHint: false,
    };
  }
  if (text.startsWith('HEALTH_WMI_EMPTY')) return { key: k('diskGuard.errorWmiEmpty'), permissionHint: false };
  if (text.startsWith('HEALTH_REQUIRES_SMARTCTL')) return { key: k('diskGuard.errorRequiresSmartctl'), permissionHint: false };
  if (text.startsWith('HEALTH_UNSUPPORTED_PLATFORM')) return { key: k('diskGuard.errorUnsupportedPlatform'), permissionHint: false };
  return { text, permissionHint: alertWantsPermissionHint(text) };
}

// A drive's error line is a rights problem only for the codes and words of one: a "5" inside a
// number, or "os error 5" (an I/O error on Linux), is none.
export function driveErrorIsPermission(error: string): boolean {
  if (/PERMISSION_DENIED|ACCESS_DENIED|ACCESSDENIED/i.test(error)) return true;
  return /(^|[^A-Za-z0-9_])(access|denied|EACCES|EPERM|0x80070005)(?![A-Za-z0-9_])/i.test(error);
}

export function formatRate(bytesPerSecond: number): string {
  const rate = Number.isFinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0;
  if (rate >= 1048576) return (rate / 1048576).toFixed(1) + ' MB/s';
  if (rate >= 1024) return (rate / 1024).toFixed(1) + ' KB/s';
  return Math.round(rate) + ' B/s';
}

export function formatGb(gb: number): string {
  return gb >= 1024 ? (gb / 1024).toFixed(2) + ' TB' : gb + ' GB';
}

export type Tone = 'red' | 'yellow' | 'green';

export function usageTone(ratio: number): Tone {
  if (ratio >= 0.9) return 'red';
  if (ratio >= 0.7) return 'yellow';
  return 'green';
}

export function usageWidth(ratio: number): number {
  const value = Number.isFinite(ratio) ? ratio * 100 : 0;
  return Math.max(0, Math.min(value, 100));
}

export function wearTone(percent: number): Tone {
  if (percent <= 20) return 'red';
  if (percent <= 50) return 'yellow';
  return 'green';
}

// "SEED_FILE_TOO_LARGE" → "seedFileTooLarge".
export function camelCode(code: string): string {
  const pieces = code.toLowerCase().split('_');
  return pieces.map((p, i) => (i === 0 ? p : p.charAt(0).toUpperCase() + p.slice(1))).join('');
}

// The printable ASCII of a text, at most 64 characters.
export function shortText(text: string): string {
  return text.replace(/[^\x20-\x7e]/g, '').slice(0, 64);
}

// A find-copies failure or per-file code as its own text when the tab lists it; any other code
// (or text) as it came, cut short, with its detail after it.
export function findCopiesError(text: string, language?: string, detail?: string): string {
  const own = FIND_COPIES_CODES.includes(text) ? plainText(['diskGuard', 'findCopies', 'error'], camelCode(text), language) : undefined;
  if (own !== undefined) return own;
  return detail ? `${shortText(text)}: ${detail}` : shortText(text);
}

// The similarity slider's value: clamped to 0..1 and kept with two decimals.
export function clampThreshold(value: number): number {
  if (!Number.isFinite(value)) return value;
  return Math.round(Math.min(1, Math.max(0, value)) * 100) / 100;
}

export function thresholdValid(mode: 'exact' | 'similar', threshold: number): boolean {
  return mode === 'exact' || (Number.isFinite(threshold) && threshold >= 0 && threshold <= 1);
}

export const MAX_SEARCH_DIRS = 50;
export const PREVIEW_PATHS = 8;

// The confirmation text before a permanent deletion: the count, up to eight paths and "… +N",
// a blank line and the policy hint.
export function permanentDeleteText(paths: string[], question: string, hint: string): string {
  const shown = paths.slice(0, PREVIEW_PATHS);
  const lines = [question, ...shown];
  if (paths.length > PREVIEW_PATHS) lines.push(`… +${paths.length - PREVIEW_PATHS}`);
  return lines.join('\n') + '\n\n' + hint;
}
