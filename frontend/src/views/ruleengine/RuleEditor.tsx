import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openDialog } from '../../shell';
import ScheduleTimeFields from '../../components/ScheduleTimeFields';
import { DEFAULT_SCHEDULE_TIME, readScheduleTime, writeScheduleTime, type ScheduleParts } from '../launcher/launcherModel';
import {
  bytesToMb,
  DEFAULT_OPS,
  decodeError,
  INTERVAL_PRESETS,
  localToSeconds,
  mbToBytes,
  previewSize,
  ruleRequest,
  secondsToLocal,
  validateRule,
  type FileCondition,
  type Rule,
  type RuleForm,
} from './ruleModel';
import { k } from '../../i18n/keys';

const PATTERN_PRESETS: [string, string][] = [
  ['*.pdf', k('ruleEngine.globHintAllPdfs')],
  ['*.pdf|*.docx', k('ruleEngine.globHintMultiplePatterns')],
  ['report_*', k('ruleEngine.globHintPrefixMatch')],
  ['*_backup*', k('ruleEngine.globHintKeywordContains')],
];
const KINDS: [string, string][] = [
  ['time_modified', k('ruleEngine.condModified')],
  ['time_created', k('ruleEngine.condCreated')],
  ['time_accessed', k('ruleEngine.condAccessed')],
  ['size', k('ruleEngine.condSize')],
  ['filename', k('ruleEngine.condFilename')],
];
const TIME_OPS: [string, string][] = [
  ['last_24h', k('ruleEngine.condLast24h')],
  ['last_7d', k('ruleEngine.condLast7d')],
  ['last_30d', k('ruleEngine.condLast30d')],
  ['custom', k('ruleEngine.condCustomRange')],
];
const SIZE_OPS: [string, string][] = [
  ['gt', k('ruleEngine.condGt')],
  ['lt', k('ruleEngine.condLt')],
  ['between', k('ruleEngine.condBetween')],
];
const NAME_OPS: [string, string][] = [
  ['contains', k('ruleEngine.condContains')],
  ['starts_with', k('ruleEngine.condStartsWith')],
  ['ends_with', k('ruleEngine.condEndsWith')],
];

interface PreviewFile {
  path: string;
  name: string;
  size: number;
  modified: number;
}

export interface EditorOpening {
  form: RuleForm;
  editingId: string | null;
}

// The size field keeps what is typed while the stored bytes follow it.
function SizeField({ stored, onStore }: { stored: string; onStore(bytes: string): void }) {
  const { t } = useTranslation();
  const [text, setText] = useState(bytesToMb(stored));
  const shown = mbToBytes(text) === stored ? text : bytesToMb(stored);
  return (
    <input
      type="number"
      min={0}
      step={0.01}
      placeholder="0.00"
      aria-label={t('ruleEngine.ariaSizeMb')}
      value={shown}
      onChange={(e) => {
        setText(e.target.value);
        onStore(mbToBytes(e.target.value));
      }}
    />
  );
}

function ConditionRow({ cond, change, remove }: { cond: FileCondition; change(c: FileCondition): void; remove(): void }) {
  const { t } = useTranslation();
  const timeKind = cond.kind.startsWith('time_');
  return (
    <div className="re-cond" data-testid="re-condition">
      <select aria-label={t('ruleEngine.ariaConditionKind')} value={cond.kind} onChange={(e) => change({ kind: e.target.value, op: DEFAULT_OPS[e.target.value] ?? '', value: '', value2: '' })}>
        {KINDS.map(([value, key]) => (
          <option key={value} value={value}>
            {t(key)}
          </option>
        ))}
      </select>
      {timeKind && (
        <>
          <select aria-label={t('ruleEngine.ariaConditionOperator')} value={cond.op} onChange={(e) => change({ ...cond, op: e.target.value, value: '', value2: '' })}>
            {TIME_OPS.map(([value, key]) => (
              <option key={value} value={value}>
                {t(key)}
              </option>
            ))}
          </select>
          {cond.op === 'custom' && (
            <>
              <input type="datetime-local" aria-label={t('ruleEngine.ariaFrom')} value={secondsToLocal(cond.value)} onChange={(e) => change({ ...cond, value: localToSeconds(e.target.value, false) })} />
              →
              <input type="datetime-local" aria-label={t('ruleEngine.ariaTo')} value={secondsToLocal(cond.value2)} onChange={(e) => change({ ...cond, value2: localToSeconds(e.target.value, true) })} />
            </>
          )}
        </>
      )}
      {cond.kind === 'size' && (
        <>
          <select aria-label={t('ruleEngine.ariaConditionOperator')} value={cond.op} onChange={(e) => change({ ...cond, op: e.target.value, value: '', value2: '' })}>
            {SIZE_OPS.map(([value, key]) => (
              <option key={value} value={value}>
                {t(key)}
              </option>
            ))}
          </select>
          <SizeField key={`a-${cond.op}`} stored={cond.value} onStore={(value) => change({ ...cond, value })} /> MB
          {cond.op === 'between' && (
            <>
              → <SizeField key={`b-${cond.op}`} stored={cond.value2} onStore={(value2) => change({ ...cond, value2 })} /> MB
            </>
          )}
        </>
      )}
      {cond.kind === 'filename' && (
        <>
          <select aria-label={t('ruleEngine.ariaConditionOperator')} value={cond.op} onChange={(e) => change({ ...cond, op: e.target.value })}>
            {NAME_OPS.map(([value, key]) => (
              <option key={value} value={value}>
                {t(key)}
              </option>
            ))}
            <option value="regex">Regex</option>
          </select>
          <input
            aria-label={t('ruleEngine.ariaFileNameText')}
            placeholder={cond.op === 'regex' ? '^report_.*\\.pdf$' : t('ruleEngine.condFilenamePlaceholder')}
            value={cond.value}
            onChange={(e) => change({ ...cond, value: e.target.value })}
          />
        </>
      )}
      <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaRemoveCondition')} onClick={remove}>
        ✕
      </button>
    </div>
  );
}

interface Props {
  opening: EditorOpening;
  rules: Rule[];
  onClose(): void;
  onSaved(): void;
  invoke<R>(name: string, args: Record<string, unknown>): Promise<R>;
}

// The rule editor: all sixteen fields of a rule. It does not react to Escape or Enter.
export default function RuleEditor({ opening, rules, onClose, onSaved, invoke }: Props) {
  const { t } = useTranslation();
  const [form, setForm] = useState<RuleForm>(opening.form);
  const isPreset = INTERVAL_PRESETS.some(([secs]) => secs === opening.form.schedule_secs);
  const [custom, setCustom] = useState(!isPreset);
  const [customText, setCustomText] = useState(isPreset ? '60' : String(opening.form.schedule_secs));
  const [preview, setPreview] = useState<PreviewFile[] | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [maximized, setMaximized] = useState(false);
  const change = (patch: Partial<RuleForm>) => setForm((f) => ({ ...f, ...patch }));
  const isDelete = form.action_type === 'delete';

  const pick = async (directory: boolean, field: 'watch_path' | 'target_path') => {
    const chosen = await openDialog({ directory, multiple: false }).catch(() => null);
    if (typeof chosen === 'string') change({ [field]: chosen });
  };

  const runPreview = async () => {
    if (form.watch_path.trim() === '') return setError(t('ruleEngine.watchPathRequired'));
    if (form.pattern.trim() === '') return setError(t('ruleEngine.patternRequired'));
    setError('');
    setPreviewing(true);
    try {
      const list = await invoke<PreviewFile[]>('rule_preview', { request: ruleRequest(form) });
      setPreview(Array.isArray(list) ? list : []);
    } catch (failure) {
      setError(String(failure));
    } finally {
      setPreviewing(false);
    }
  };

  const save = async () => {
    const problem = validateRule(form, rules, opening.editingId);
    if (problem) return setError(t(problem));
    setError('');
    setSaving(true);
    try {
      if (opening.editingId) await invoke('rule_update', { request: { id: opening.editingId, ...ruleRequest(form) } });
      else await invoke('rule_create', { request: ruleRequest(form) });
      onSaved();
    } catch (failure) {
      setError(decodeError(String(failure), t, form.action_type));
      setSaving(false);
    }
  };

  const atTime = form.schedule_time !== '';
  const parts = atTime ? readScheduleTime(form.schedule_time) : null;
  const writeTime = (patch: Partial<ScheduleParts>) => parts && change({ schedule_time: writeScheduleTime({ ...parts, time: parts.time || '09:00', ...patch }) });
  const setCondition = (i: number, c: FileCondition) => change({ conditions: form.conditions.map((x, j) => (j === i ? c : x)) });

  return (
    <div className="dialog-backdrop dialog-backdrop-scroll">
      <div className={maximized ? 'dialog re-editor re-editor-max' : 'dialog re-editor'} role="dialog" data-testid="re-editor">
        <div className="re-editor-head">
          <div className="dialog-title">{opening.editingId ? t('ruleEngine.editRule') : t('ruleEngine.newRule')}</div>
          <button type="button" className="btn-icon" title={maximized ? t('common.restore') : t('common.maximize')} onClick={() => setMaximized((m) => !m)}>
            {maximized ? '🗗' : '🗖'}
          </button>
          <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaClose')} onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="re-fields">
          <label className="re-label">{t('ruleEngine.ruleNamePlaceholder')}</label>
          <input aria-label={t('ruleEngine.ariaRuleName')} placeholder={t('ruleEngine.ruleNamePlaceholder')} value={form.name} onChange={(e) => change({ name: e.target.value })} />

          <div className="re-row">
            {(['copy', 'move', 'delete'] as const).map((action) => (
              <button
                key={action}
                type="button"
                className={form.action_type === action ? 'btn btn-primary' : 'btn'}
                onClick={() => change(action === 'delete' ? { action_type: action, target_path: '' } : { action_type: action })}
              >
                {t(`ruleEngine.action${action[0].toUpperCase()}${action.slice(1)}`)}
              </button>
            ))}
          </div>
          {isDelete && <div className="text-error">⚠️ {t('ruleEngine.actionDeleteWarning')}</div>}

          <label className="re-label">📁 {t('ruleEngine.watchPathPlaceholder')}</label>
          <div className="re-row">
            <input className="re-grow re-mono" aria-label={t('ruleEngine.ariaWatchPath')} value={form.watch_path} onChange={(e) => change({ watch_path: e.target.value })} />
            <button type="button" className="btn-icon" title={t('ruleEngine.selectDir')} onClick={() => pick(true, 'watch_path')}>
              📁
            </button>
            <button type="button" className="btn-icon" title={t('ruleEngine.selectFile')} onClick={() => pick(false, 'watch_path')}>
              📄
            </button>
          </div>
          {!isDelete && (
            <>
              <label className="re-label">→ {t('ruleEngine.targetPathPlaceholder')}</label>
              <div className="re-row">
                <input className="re-grow re-mono" aria-label={t('ruleEngine.ariaTargetPath')} value={form.target_path} onChange={(e) => change({ target_path: e.target.value })} />
                <button type="button" className="btn-icon" title={t('ruleEngine.selectDir')} onClick={() => pick(true, 'target_path')}>
                  📁
                </button>
              </div>
            </>
          )}

          <label className="re-label">{t('ruleEngine.patternPlaceholder')}</label>
          <div className="re-row">
            {(['glob', 'regex'] as const).map((type) => (
              <button key={type} type="button" className={form.pattern_type === type ? 'btn btn-primary' : 'btn'} onClick={() => change({ pattern_type: type })}>
                {type === 'glob' ? 'Glob' : 'Regex'}
              </button>
            ))}
            <input className="re-grow re-mono" aria-label={t('ruleEngine.ariaPattern')} value={form.pattern} onChange={(e) => change({ pattern: e.target.value })} />
          </div>
          <div className="re-row">
            {PATTERN_PRESETS.map(([pattern, hint]) => (
              <button key={pattern} type="button" className="btn-icon" onClick={() => change({ pattern, pattern_type: 'glob' })}>
                <span className="re-mono">{pattern}</span> <span className="text-adaptive-muted">{t(hint)}</span>
              </button>
            ))}
          </div>

          <div className="re-row">
            <label>
              <input type="checkbox" aria-label={t('ruleEngine.ariaRecursive')} checked={form.recursive} onChange={(e) => change({ recursive: e.target.checked })} /> {t('ruleEngine.recursive')}
            </label>
            {!isDelete && (
              <label>
                <input type="checkbox" aria-label={t('ruleEngine.ariaPreserveStructure')} checked={form.preserve_structure} onChange={(e) => change({ preserve_structure: e.target.checked })} />{' '}
                {t('ruleEngine.preserveStructure')}
              </label>
            )}
          </div>
          {form.recursive && (
            <div className="re-row">
              <span>🚫 {t('ruleEngine.excludeDirs')}</span>
              <input className="re-grow" aria-label={t('ruleEngine.ariaExcludeDirs')} placeholder={t('ruleEngine.excludeDirsPlaceholder')} value={form.exclude_dirs} onChange={(e) => change({ exclude_dirs: e.target.value })} />
            </div>
          )}
          <div className="re-row">
            <span>🏷️ {t('ruleEngine.tag', { defaultValue: 'Tag' })}</span>
            <input className="re-grow" aria-label={t('ruleEngine.ariaTag')} placeholder={t('ruleEngine.tagPlaceholder', { defaultValue: 'optional' })} value={form.tag} onChange={(e) => change({ tag: e.target.value })} />
          </div>

          <div className="re-block">
            <div className="re-row">
              <span>⏰ {t('ruleEngine.scheduleRepeat')}</span>
              <button type="button" className={atTime ? 'btn' : 'btn btn-primary'} onClick={() => change({ schedule_time: '' })}>
                {t('ruleEngine.scheduleRepeat')}
              </button>
              <button type="button" className={atTime ? 'btn btn-primary' : 'btn'} onClick={() => change({ schedule_secs: 0, schedule_time: form.schedule_time || DEFAULT_SCHEDULE_TIME })}>
                {t('ruleEngine.scheduleAt')}
              </button>
            </div>
            {!parts && (
              <div className="re-row">
                <select
                  aria-label={t('ruleEngine.ariaInterval')}
                  value={custom ? 'custom' : String(form.schedule_secs)}
                  onChange={(e) => {
                    if (e.target.value === 'custom') {
                      setCustom(true);
                      const n = Number(customText);
                      if (Number.isInteger(n) && n > 0) change({ schedule_secs: n });
                    } else {
                      setCustom(false);
                      change({ schedule_secs: Number(e.target.value) });
                    }
                  }}
                >
                  {INTERVAL_PRESETS.map(([secs, key]) => (
                    <option key={secs} value={String(secs)}>
                      {t(key)}
                    </option>
                  ))}
                  <option value="custom">{t('ruleEngine.scheduleCustom')}</option>
                </select>
                {custom && (
                  <>
                    <input
                      type="number"
                      min={1}
                      aria-label={t('ruleEngine.ariaCustomSeconds')}
                      value={customText}
                      onChange={(e) => {
                        setCustomText(e.target.value);
                        const n = Number(e.target.value);
                        if (Number.isInteger(n) && n > 0) change({ schedule_secs: n });
                      }}
                    />
                    {t('ruleEngine.scheduleSecs')}
                  </>
                )}
              </div>
            )}
            {parts && <ScheduleTimeFields className="re-row" parts={parts} onChange={writeTime} shownTime={parts.time || '09:00'} />}
          </div>

          <div className="re-block">
            <div className="re-row">
              <span>🔍 {t('ruleEngine.conditions')}</span>
              {form.conditions.length > 0 &&
                (['and', 'or'] as const).map((logic) => (
                  <button key={logic} type="button" className={form.condition_logic === logic ? 'btn btn-primary' : 'btn'} onClick={() => change({ condition_logic: logic })}>
                    {logic.toUpperCase()}
                  </button>
                ))}
              <button
                type="button"
                className="btn"
                onClick={() => change({ conditions: [...form.conditions, { kind: 'time_modified', op: 'last_7d', value: '', value2: '' }] })}
              >
                + {t('ruleEngine.addCondition')}
              </button>
            </div>
            {form.conditions.length === 0 && <div className="text-adaptive-muted">{t('ruleEngine.noConditions')}</div>}
            {form.conditions.map((cond, i) => (
              <ConditionRow
                key={i}
                cond={cond}
                change={(c) => setCondition(i, c)}
                remove={() => change({ conditions: form.conditions.filter((_, j) => j !== i) })}
              />
            ))}
          </div>

          {!isDelete && (
            <div className="re-row">
              <label>
                <input type="checkbox" aria-label={t('ruleEngine.ariaSkipDuplicates')} checked={form.skip_duplicates} onChange={(e) => change({ skip_duplicates: e.target.checked })} />{' '}
                {t('ruleEngine.skipDuplicates')}
              </label>
              <label>
                <input type="checkbox" aria-label={t('ruleEngine.ariaPreserveTimestamps')} checked={form.preserve_timestamps} onChange={(e) => change({ preserve_timestamps: e.target.checked })} />{' '}
                {t('ruleEngine.preserveTimestamps')}
              </label>
            </div>
          )}
        </div>

        {preview && (
          <div className="re-preview" data-testid="re-preview">
            <div className="re-row">
              <span>
                👁 {t('ruleEngine.previewResult')} ({preview.length} {t('ruleEngine.previewFiles')})
              </span>
              <div className="re-grow" />
              <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaClosePreview')} onClick={() => setPreview(null)}>
                ✕
              </button>
            </div>
            {preview.length === 0 ? (
              <div className="text-adaptive-muted">{t('ruleEngine.noMatchingFiles')}</div>
            ) : (
              preview.map((f) => (
                <div key={f.path} className="re-row re-mono">
                  <span className="re-grow">{f.name}</span>
                  <span>{previewSize(f.size)}</span>
                  <span>{new Date(f.modified * 1000).toLocaleDateString()}</span>
                </div>
              ))
            )}
          </div>
        )}
        {error && (
          <div className="text-error" data-testid="re-error">
            {error}
          </div>
        )}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={onClose}>
            {t('ruleEngine.cancel')}
          </button>
          <button type="button" className="btn" disabled={previewing} onClick={runPreview}>
            👁 {previewing ? '...' : t('ruleEngine.preview')}
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={save}>
            {saving ? '...' : t('ruleEngine.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
