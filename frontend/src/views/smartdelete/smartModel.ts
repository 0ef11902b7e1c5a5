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

// ---- the view's state ------------------------------------------------------------------------

export interface FileInfo {
  path: string;
  name: string;
  size: number;
  modified: number;
}

export interface SimilarGroup {
  base_file: FileInfo;
  similar_files: { info: FileInfo; similarity_score: number }[];
  similarity: number;
}

export interface SmartState {
  threshold: number;
  recursive: boolean;
  scanning: boolean;
  // null before the first finished scan
  groups: SimilarGroup[] | null;
  expanded: ReadonlySet<number>;
  alert: string;
}

export const INITIAL_SMART: SmartState = { threshold: 0.8, recursive: true, scanning: false, groups: null, expanded: new Set(), alert: '' };

export type SmartAction =
  | { type: 'thresholdSet'; value: number }
  | { type: 'recursiveSet'; value: boolean }
  | { type: 'alertSet'; text: string }
  | { type: 'scanStarted' }
  | { type: 'scanned'; groups: SimilarGroup[] }
  | { type: 'scanEnded' }
  | { type: 'groupToggled'; index: number }
  | { type: 'allExpanded' }
  | { type: 'allCollapsed' };

export function smartReducer(state: SmartState, action: SmartAction): SmartState {
  switch (action.type) {
    case 'thresholdSet':
      return { ...state, threshold: action.value };
    case 'recursiveSet':
      return { ...state, recursive: action.value };
    case 'alertSet':
      return { ...state, alert: action.text };
    case 'scanStarted':
      return { ...state, alert: '', scanning: true, groups: null, expanded: new Set() };
    case 'scanned':
      return { ...state, groups: action.groups };
    case 'scanEnded':
      return { ...state, scanning: false };
    case 'groupToggled': {
      const expanded = new Set(state.expanded);
      if (expanded.has(action.index)) expanded.delete(action.index);
      else expanded.add(action.index);
      return { ...state, expanded };
    }
    case 'allExpanded':
      return { ...state, expanded: new Set((state.groups ?? []).map((_, i) => i)) };
    case 'allCollapsed':
      return { ...state, expanded: new Set() };
  }
}

// How many similar files the groups hold together.
export function similarCount(groups: SimilarGroup[]): number {
  return groups.reduce((n, g) => n + (g.similar_files?.length ?? 0), 0);
}
