import { useTranslation } from 'react-i18next';
import Toolbar, { Spacer } from '../../components/Toolbar';
import { invoke } from '../../shell';
import { actionLabel, decodeError, LOG_MARKS, LOG_SHOWN, logMark, type RuleExecutionEvent } from './ruleModel';

interface Props {
  log: RuleExecutionEvent[];
  copied: number | null;
  onCopy(index: number, text: string): void;
  onClear(): void;
}

// The execution log: the newest entries first, each with its outcome, and buttons to open the
// target's folder and to copy its path.
export default function RuleLog({ log, copied, onCopy, onClear }: Props) {
  const { t } = useTranslation();
  if (log.length === 0) return null;
  const logText = (e: RuleExecutionEvent) => {
    if (e.error === 'NO_MATCHING_FILES') return t('ruleEngine.noMatchingFiles');
    if (e.error) return decodeError(e.error, t, e.action_type);
    return actionLabel(e.action_type, t);
  };
  return (
    <div className="re-log" data-testid="re-log">
      <Toolbar>
        <b>{t('ruleEngine.executionLog')}</b>
        <Spacer />
        <button type="button" className="btn-icon" onClick={onClear}>
          {t('ruleEngine.clearLog')}
        </button>
      </Toolbar>
      {log.slice(0, LOG_SHOWN).map((e, i) => (
        <Toolbar key={`${e.rule_id}-${e.timestamp}-${i}`} className="re-log-row" testId="re-log-row">
          <span className={LOG_MARKS[logMark(e)].tone} data-testid="re-log-mark" data-mark={logMark(e)}>
            {LOG_MARKS[logMark(e)].sign}
          </span>
          <b>{e.rule_name}</b>
          {e.file_name && <span className="re-mono">{e.file_name}</span>}
          <span data-testid="re-log-text">{logText(e)}</span>
          {(e.target_path || e.file_name) && (
            <>
              <button
                type="button"
                className="btn-icon"
                title={t('ruleEngine.openTargetDir')}
                onClick={() => e.target_path && invoke('reveal_in_explorer', { path: e.target_path }).catch(() => {})}
              >
                🗂️
              </button>
              <button type="button" className="btn-icon" title={t('ruleEngine.copyPath')} onClick={() => onCopy(i, e.target_path || e.file_name)}>
                {copied === i ? '✓' : '📋'}
              </button>
            </>
          )}
        </Toolbar>
      ))}
    </div>
  );
}
