// The rule editor's state and its reducer: the form, the interval chosen as a preset or as a
// custom number of seconds, the preview, the save, the error line and the maximized frame.

import { INTERVAL_PRESETS, type FileCondition, type RuleForm } from './ruleModel';

export interface PreviewFile {
  path: string;
  name: string;
  size: number;
  modified: number;
  // The path below the watched folder.
  relative_path?: string;
  // The link to a folder the file was reached through, and, for a move or delete, why the rule
  // passes the file over (it lies outside the watched folder).
  link?: string | null;
  passed_over?: string | null;
  // The entry is itself a link to a file; `mount`: the mount point that puts it on another mount.
  file_link?: boolean;
  mount?: string | null;
}

// The files the rule will act on, and apart from them those it leaves alone: outside the
// watched folder (a move's or delete's `passed_over`), or a link, which a delete refuses.
export function splitPreview(files: PreviewFile[], actionType: string): { acted: PreviewFile[]; leftAlone: PreviewFile[] } {
  const alone = (f: PreviewFile) => Boolean(f.passed_over) || (actionType === 'delete' && f.file_link === true);
  return { acted: files.filter((f) => !alone(f)), leftAlone: files.filter(alone) };
}

export interface RuleEditorState {
  form: RuleForm;
  custom: boolean;
  customText: string;
  preview: PreviewFile[] | null;
  previewing: boolean;
  saving: boolean;
  error: string;
  maximized: boolean;
}

export function initialEditor(form: RuleForm): RuleEditorState {
  const isPreset = INTERVAL_PRESETS.some(([secs]) => secs === form.schedule_secs);
  return {
    form,
    custom: !isPreset,
    customText: isPreset ? '60' : String(form.schedule_secs),
    preview: null,
    previewing: false,
    saving: false,
    error: '',
    maximized: false,
  };
}

export type RuleEditorAction =
  | { type: 'change'; patch: Partial<RuleForm> }
  | { type: 'condition'; index: number; condition: FileCondition }
  | { type: 'addCondition' }
  | { type: 'removeCondition'; index: number }
  | { type: 'interval'; value: string }
  | { type: 'customText'; text: string }
  | { type: 'error'; text: string }
  | { type: 'previewStart' }
  | { type: 'previewed'; files: unknown }
  | { type: 'previewEnd' }
  | { type: 'closePreview' }
  | { type: 'saveStart' }
  | { type: 'saveFailed'; text: string }
  | { type: 'maximize' };

const NEW_CONDITION: FileCondition = { kind: 'time_modified', op: 'last_7d', value: '', value2: '' };

// A whole positive number of seconds, or null.
const positiveSeconds = (text: string): number | null => {
  const n = Number(text);
  return Number.isInteger(n) && n > 0 ? n : null;
};

export function ruleEditorReducer(state: RuleEditorState, action: RuleEditorAction): RuleEditorState {
  const form = (patch: Partial<RuleForm>): RuleEditorState => ({ ...state, form: { ...state.form, ...patch } });
  switch (action.type) {
    case 'change':
      return form(action.patch);
    case 'condition':
      return form({ conditions: state.form.conditions.map((c, i) => (i === action.index ? action.condition : c)) });
    case 'addCondition':
      return form({ conditions: [...state.form.conditions, { ...NEW_CONDITION }] });
    case 'removeCondition':
      return form({ conditions: state.form.conditions.filter((_, i) => i !== action.index) });
    case 'interval': {
      if (action.value !== 'custom') return { ...form({ schedule_secs: Number(action.value) }), custom: false };
      const n = positiveSeconds(state.customText);
      return { ...(n === null ? state : form({ schedule_secs: n })), custom: true };
    }
    case 'customText': {
      const n = positiveSeconds(action.text);
      return { ...(n === null ? state : form({ schedule_secs: n })), customText: action.text };
    }
    case 'error':
      return { ...state, error: action.text };
    case 'previewStart':
      return { ...state, error: '', previewing: true };
    case 'previewed':
      return { ...state, preview: Array.isArray(action.files) ? (action.files as PreviewFile[]) : [] };
    case 'previewEnd':
      return { ...state, previewing: false };
    case 'closePreview':
      return { ...state, preview: null };
    case 'saveStart':
      return { ...state, error: '', saving: true };
    case 'saveFailed':
      return { ...state, error: action.text, saving: false };
    case 'maximize':
      return { ...state, maximized: !state.maximized };
  }
}
