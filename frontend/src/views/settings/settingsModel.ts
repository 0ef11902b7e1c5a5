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

// ---- the view's state ------------------------------------------------------------------------

export type Tab = 'appearance' | 'data' | 'system' | 'about';
export type UpdateState = 'idle' | 'checking' | 'available' | 'downloading' | 'up-to-date' | 'error';
export interface Note {
  text: string;
  error: boolean;
}

export interface SettingsState {
  tab: Tab;
  language: string;
  switching: boolean;
  languageNote: boolean;
  zoom: number;
  autostart: boolean;
  autostartBusy: boolean;
  skipHidden: boolean;
  toTrash: boolean;
  elevateError: string;
  exporting: boolean;
  importing: boolean;
  importDialog: boolean;
  message: Note | null;
  version: string;
  // Whether the build has a release server; null until the shell answers.
  canUpdate: boolean | null;
  autoUpdate: boolean;
  update: UpdateState;
  offered: string;
  percent: number;
  updateError: string;
  confirmInstall: boolean;
}

export function initialSettings(language: string, zoom: number): SettingsState {
  return {
    tab: 'appearance',
    language,
    switching: false,
    languageNote: false,
    zoom,
    autostart: false,
    autostartBusy: false,
    skipHidden: true,
    toTrash: true,
    elevateError: '',
    exporting: false,
    importing: false,
    importDialog: false,
    message: null,
    version: '1.0.0',
    canUpdate: null,
    autoUpdate: true,
    update: 'idle',
    offered: '',
    percent: 0,
    updateError: '',
    confirmInstall: false,
  };
}

// Values read from the back-end or the shell, and the switches the user flips.
type Field = 'zoom' | 'autostart' | 'skipHidden' | 'toTrash' | 'version' | 'canUpdate' | 'autoUpdate' | 'elevateError' | 'message';

export type SettingsAction =
  | { type: 'tabSet'; tab: Tab }
  | { [F in Field]: { type: 'set'; field: F; value: SettingsState[F] } }[Field]
  | { type: 'languageSwitching' }
  | { type: 'languageSwitched'; code: string }
  | { type: 'languageNoteEnded' }
  | { type: 'autostartBusy'; busy: boolean }
  | { type: 'exporting'; busy: boolean }
  | { type: 'importDialog'; open: boolean }
  | { type: 'importStarted' }
  | { type: 'importEnded' }
  | { type: 'updateChecking' }
  | { type: 'updateOffered'; version: string; confirm: boolean }
  | { type: 'upToDate' }
  | { type: 'updateFailed'; error: string }
  | { type: 'updateNoteEnded'; state: 'error' | 'up-to-date' }
  | { type: 'installCancelled' }
  | { type: 'installStarted' }
  | { type: 'downloaded'; percent: number };

export function settingsReducer(state: SettingsState, action: SettingsAction): SettingsState {
  switch (action.type) {
    case 'tabSet':
      return { ...state, tab: action.tab };
    case 'set':
      return { ...state, [action.field]: action.value };
    case 'languageSwitching':
      return { ...state, switching: true };
    case 'languageSwitched':
      return { ...state, switching: false, language: action.code, languageNote: true };
    case 'languageNoteEnded':
      return { ...state, languageNote: false };
    case 'autostartBusy':
      return { ...state, autostartBusy: action.busy };
    case 'exporting':
      return { ...state, exporting: action.busy, ...(action.busy ? { message: null } : {}) };
    case 'importDialog':
      return { ...state, importDialog: action.open };
    case 'importStarted':
      return { ...state, importDialog: false, message: null, importing: true };
    case 'importEnded':
      return { ...state, importing: false };
    case 'updateChecking':
      return { ...state, update: 'checking', percent: 0, updateError: '' };
    case 'updateOffered':
      return { ...state, update: 'available', offered: action.version, confirmInstall: action.confirm || state.confirmInstall };
    case 'upToDate':
      return { ...state, update: 'up-to-date' };
    case 'updateFailed':
      return { ...state, update: 'error', updateError: action.error };
    case 'updateNoteEnded':
      // The note goes only if nothing came since; the error text goes with its note's time.
      return {
        ...state,
        update: state.update === action.state ? 'idle' : state.update,
        ...(action.state === 'error' ? { updateError: '' } : {}),
      };
    case 'installCancelled':
      return { ...state, confirmInstall: false, update: 'idle' };
    case 'installStarted':
      return { ...state, confirmInstall: false, update: 'downloading', percent: 0 };
    case 'downloaded':
      return { ...state, percent: action.percent };
  }
}
