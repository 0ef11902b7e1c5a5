import { useId, useReducer } from 'react';
import { useTranslation } from 'react-i18next';
import Modal from '../../components/Modal';
import Toolbar, { Spacer } from '../../components/Toolbar';
import { openDialog } from '../../shell';
import { decodeError, outsideText, previewSize, ruleRequest, validateRule, type Rule, type RuleForm } from './ruleModel';
import { initialEditor, ruleEditorReducer, splitPreview, type PreviewFile } from './ruleEditorModel';
import type { EditorOpening } from './ruleViewModel';
import { RuleConditions } from './RuleConditions';
import RuleSchedule from './RuleSchedule';
import { k } from '../../i18n/keys';

const PATTERN_PRESETS: [string, string][] = [
  ['*.pdf', k('ruleEngine.globHintAllPdfs')],
  ['*.pdf|*.docx', k('ruleEngine.globHintMultiplePatterns')],
  ['report_*', k('ruleEngine.globHintPrefixMatch')],
  ['*_backup*', k('ruleEngine.globHintKeywordContains')],
];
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
  const [state, dispatch] = useReducer(ruleEditorReducer, opening.form, initialEditor);
  const { form, preview, previewing, saving, error, maximized } = state;
  const change = (patch: Partial<RuleForm>) => dispatch({ type: 'change', patch });
  const setError = (text: string) => dispatch({ type: 'error', text });
  const isDelete = form.action_type === 'delete';
  const titleId = useId();
  const grouped = splitPreview(preview ?? [], form.action_type);
  // One file of the preview, with what leads to it and what the action does with it: a file left
  // alone says why; a link to a file says whether the link or the file it leads to is acted on.
  const previewRow = (f: PreviewFile, testId: string) => {
    const why = f.passed_over ? outsideText(f.passed_over, t, 'preview') ?? f.passed_over : null;
    const linkNote = !f.file_link
      ? null
      : form.action_type === 'delete'
        ? t('ruleEngine.linkRefusedByDelete')
        : form.action_type === 'move'
          ? t('ruleEngine.linkItselfMoved')
          : t('ruleEngine.linkTargetCopied');
    return (
      <div key={f.path} className="re-preview-row" data-testid={testId}>
        <Toolbar className="re-mono">
          <span className="re-grow" title={f.path}>
            {f.relative_path ?? f.name}
          </span>
          <span>{previewSize(f.size)}</span>
          <span>{new Date(f.modified * 1000).toLocaleDateString()}</span>
        </Toolbar>
        {why ? (
          <div className="text-warning" data-testid="re-preview-link">
            ↪ {why}
          </div>
        ) : (
          f.link && (
            <div className="text-adaptive-muted" data-testid="re-preview-link">
              ↪ {t('ruleEngine.reachedThroughLink', { link: f.link })}
            </div>
          )
        )}
        {linkNote && (
          <div className={form.action_type === 'delete' ? 'text-warning' : 'text-adaptive-muted'} data-testid="re-preview-file-link">
            ↪ {linkNote}
          </div>
        )}
      </div>
    );
  };

  const pick = async (directory: boolean, field: 'watch_path' | 'target_path') => {
    const chosen = await openDialog({ directory, multiple: false }).catch(() => null);
    if (typeof chosen === 'string') change({ [field]: chosen });
  };

  const runPreview = async () => {
    if (form.watch_path.trim() === '') return setError(t('ruleEngine.watchPathRequired'));
    if (form.pattern.trim() === '') return setError(t('ruleEngine.patternRequired'));
    dispatch({ type: 'previewStart' });
    try {
      const files = await invoke<PreviewFile[]>('rule_preview', { request: ruleRequest(form) });
      dispatch({ type: 'previewed', files });
    } catch (failure) {
      setError(String(failure));
    } finally {
      dispatch({ type: 'previewEnd' });
    }
  };

  const save = async () => {
    const problem = validateRule(form, rules, opening.editingId);
    if (problem) return setError(t(problem));
    dispatch({ type: 'saveStart' });
    try {
      if (opening.editingId) await invoke('rule_update', { request: { id: opening.editingId, ...ruleRequest(form) } });
      else await invoke('rule_create', { request: ruleRequest(form) });
      onSaved();
    } catch (failure) {
      dispatch({ type: 'saveFailed', text: decodeError(String(failure), t, form.action_type) });
    }
  };

  return (
    <Modal
      labelledBy={titleId}
      className={maximized ? 'dialog re-editor re-editor-max' : 'dialog re-editor'}
      backdropClassName="dialog-backdrop dialog-backdrop-scroll"
      testId="re-editor"
    >
      <div className="re-editor-head">
        <div className="dialog-title" id={titleId}>{opening.editingId ? t('ruleEngine.editRule') : t('ruleEngine.newRule')}</div>
        <button type="button" className="btn-icon" title={maximized ? t('common.restore') : t('common.maximize')} onClick={() => dispatch({ type: 'maximize' })}>
          {maximized ? '🗗' : '🗖'}
        </button>
        <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaClose')} onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="re-fields">
        <label className="re-label">{t('ruleEngine.ruleNamePlaceholder')}</label>
        <input aria-label={t('ruleEngine.ariaRuleName')} placeholder={t('ruleEngine.ruleNamePlaceholder')} value={form.name} onChange={(e) => change({ name: e.target.value })} />

        <Toolbar>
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
        </Toolbar>
        {isDelete && <div className="text-error">⚠️ {t('ruleEngine.actionDeleteWarning')}</div>}

        <label className="re-label">📁 {t('ruleEngine.watchPathPlaceholder')}</label>
        <Toolbar>
          <input className="re-grow re-mono" aria-label={t('ruleEngine.ariaWatchPath')} value={form.watch_path} onChange={(e) => change({ watch_path: e.target.value })} />
          <button type="button" className="btn-icon" title={t('ruleEngine.selectDir')} onClick={() => pick(true, 'watch_path')}>
            📁
          </button>
          <button type="button" className="btn-icon" title={t('ruleEngine.selectFile')} onClick={() => pick(false, 'watch_path')}>
            📄
          </button>
        </Toolbar>
        {!isDelete && (
          <>
            <label className="re-label">→ {t('ruleEngine.targetPathPlaceholder')}</label>
            <Toolbar>
              <input className="re-grow re-mono" aria-label={t('ruleEngine.ariaTargetPath')} value={form.target_path} onChange={(e) => change({ target_path: e.target.value })} />
              <button type="button" className="btn-icon" title={t('ruleEngine.selectDir')} onClick={() => pick(true, 'target_path')}>
                📁
              </button>
            </Toolbar>
          </>
        )}

        <label className="re-label">{t('ruleEngine.patternPlaceholder')}</label>
        <Toolbar>
          {(['glob', 'regex'] as const).map((type) => (
            <button key={type} type="button" className={form.pattern_type === type ? 'btn btn-primary' : 'btn'} onClick={() => change({ pattern_type: type })}>
              {type === 'glob' ? 'Glob' : 'Regex'}
            </button>
          ))}
          <input className="re-grow re-mono" aria-label={t('ruleEngine.ariaPattern')} value={form.pattern} onChange={(e) => change({ pattern: e.target.value })} />
        </Toolbar>
        <Toolbar>
          {PATTERN_PRESETS.map(([pattern, hint]) => (
            <button key={pattern} type="button" className="btn-icon" onClick={() => change({ pattern, pattern_type: 'glob' })}>
              <span className="re-mono">{pattern}</span> <span className="text-adaptive-muted">{t(hint)}</span>
            </button>
          ))}
        </Toolbar>

        <Toolbar>
          <label>
            <input type="checkbox" aria-label={t('ruleEngine.ariaRecursive')} checked={form.recursive} onChange={(e) => change({ recursive: e.target.checked })} /> {t('ruleEngine.recursive')}
          </label>
          {!isDelete && (
            <label>
              <input type="checkbox" aria-label={t('ruleEngine.ariaPreserveStructure')} checked={form.preserve_structure} onChange={(e) => change({ preserve_structure: e.target.checked })} />{' '}
              {t('ruleEngine.preserveStructure')}
            </label>
          )}
        </Toolbar>
        {form.recursive && (
          <Toolbar>
            <span>🚫 {t('ruleEngine.excludeDirs')}</span>
            <input className="re-grow" aria-label={t('ruleEngine.ariaExcludeDirs')} placeholder={t('ruleEngine.excludeDirsPlaceholder')} value={form.exclude_dirs} onChange={(e) => change({ exclude_dirs: e.target.value })} />
          </Toolbar>
        )}
        <Toolbar>
          <span>🏷️ {t('ruleEngine.tag', { defaultValue: 'Tag' })}</span>
          <input className="re-grow" aria-label={t('ruleEngine.ariaTag')} placeholder={t('ruleEngine.tagPlaceholder', { defaultValue: 'optional' })} value={form.tag} onChange={(e) => change({ tag: e.target.value })} />
        </Toolbar>

        <RuleSchedule state={state} dispatch={dispatch} />
        <RuleConditions conditions={form.conditions} logic={form.condition_logic} dispatch={dispatch} />

        {!isDelete && (
          <Toolbar>
            <label>
              <input type="checkbox" aria-label={t('ruleEngine.ariaSkipDuplicates')} checked={form.skip_duplicates} onChange={(e) => change({ skip_duplicates: e.target.checked })} />{' '}
              {t('ruleEngine.skipDuplicates')}
            </label>
            <label>
              <input type="checkbox" aria-label={t('ruleEngine.ariaPreserveTimestamps')} checked={form.preserve_timestamps} onChange={(e) => change({ preserve_timestamps: e.target.checked })} />{' '}
              {t('ruleEngine.preserveTimestamps')}
            </label>
          </Toolbar>
        )}
      </div>

      {preview && (
        <div className="re-preview" data-testid="re-preview">
          <Toolbar>
            <span data-testid="re-preview-count">
              👁 {t('ruleEngine.previewResult')} ({grouped.acted.length} {t('ruleEngine.previewFiles')})
            </span>
            <Spacer />
            <button type="button" className="btn-icon" aria-label={t('ruleEngine.ariaClosePreview')} onClick={() => dispatch({ type: 'closePreview' })}>
              ✕
            </button>
          </Toolbar>
          {grouped.acted.length === 0 ? (
            <div className="text-adaptive-muted">{t('ruleEngine.noMatchingFiles')}</div>
          ) : (
            grouped.acted.map((f) => previewRow(f, 're-preview-row'))
          )}
          {grouped.leftAlone.length > 0 && (
            <div className="re-preview-left-alone" data-testid="re-preview-left-alone">
              <Toolbar>
                <span>
                  {t('ruleEngine.previewLeftAlone')} ({grouped.leftAlone.length} {t('ruleEngine.previewFiles')})
                </span>
              </Toolbar>
              {grouped.leftAlone.map((f) => previewRow(f, 're-preview-left-alone-row'))}
            </div>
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
    </Modal>
  );
}
