import { useTranslation } from 'react-i18next';
import Toolbar from '../../components/Toolbar';
import ListRow, { RowActions, RowText } from '../../components/ListRow';
import { Pulse, Spinner } from '../../components/Spinner';
import { countdown, intervalLabel, type Rule } from './ruleModel';
import { k } from '../../i18n/keys';

interface Props {
  rule: Rule;
  selected: boolean;
  running: boolean;
  // What the rule's running action waits for, while it does.
  waiting?: { path: string; holder: string };
  watching: boolean;
  // Its watched folder is gone: nothing is watched until a folder stands at its path again.
  folderGone: boolean;
  lastRun: number | undefined;
  now: number;
  onSelect(): void;
  onRun(): void;
  onStop(): void;
  onToggle(): void;
  onEdit(): void;
  onDuplicate(): void;
  onDelete(): void;
}

// One rule: its tick box, name and badges, paths, what its run waits for, and its buttons (Run, or Stop while it runs).
export default function RuleRow({ rule, selected, running, waiting, watching, folderGone, lastRun, now, onSelect, onRun, onStop, onToggle, onEdit, onDuplicate, onDelete }: Props) {
  const { t } = useTranslation();
  const secs = rule.schedule_secs ?? 0;
  const time = rule.schedule_time ?? '';
  const left = countdown(lastRun, secs, now, t);
  const actionKey = rule.action_type === 'copy' ? k('ruleEngine.actionCopy') : rule.action_type === 'delete' ? k('ruleEngine.actionDelete') : k('ruleEngine.actionMove');
  return (
    <ListRow className="re-rule" testId="re-rule" data-name={rule.name}>
      <input type="checkbox" aria-label={t('ruleEngine.ariaSelectItem', { name: rule.name })} checked={selected} onChange={onSelect} />
      <RowText className="re-rule-text">
        <Toolbar>
          <b>{rule.name}</b>
          <span className="re-badge">{rule.pattern_type}</span>
          <span className="re-badge">{t(actionKey)}</span>
          {secs > 0 && (
            <span className="re-badge" data-testid="re-interval">
              {running ? <Spinner size="sm" /> : '⏰'} {intervalLabel(secs, t)}
              {left !== null && ` → ${left}`}
            </span>
          )}
          {time !== '' && secs === 0 && <span className="re-badge">🕐 {time}</span>}
          {rule.enabled && watching && !folderGone && (
            <span className="re-badge re-watching" data-testid="re-watching">
              <Pulse /> {t('ruleEngine.watching')}
            </span>
          )}
          {rule.enabled && watching && folderGone && (
            <span className="re-badge re-watch-gone" data-testid="re-watch-gone">
              {t('ruleEngine.watchFolderGone')}
            </span>
          )}
          {rule.recursive && <span className="re-badge">↳ {t('ruleEngine.recursive')}</span>}
          {(rule.tag ?? '') !== '' && <span className="re-badge">🏷️ {rule.tag}</span>}
        </Toolbar>
        <div className="re-paths re-mono text-adaptive-muted">
          {rule.pattern} · {rule.watch_path}
          {rule.action_type !== 'delete' && ` → ${rule.target_path}`}
        </div>
        {waiting && (
          <div className="re-waiting text-warning" data-testid="re-waiting">
            <Spinner size="sm" /> {t('ruleEngine.waitingForClaim', { path: waiting.path, holder: waiting.holder })}
          </div>
        )}
      </RowText>
      <RowActions className="re-actions">
        {running ? (
          // Stop takes Run's place at once: the second click of a double click on Run is no Stop.
          <button type="button" className="btn-icon" title={t('ruleEngine.stopRun')} onClick={(e) => e.detail <= 1 && onStop()}>
            {t('common.stop')}
          </button>
        ) : (
          <button type="button" className="btn-icon" title={t('ruleEngine.runNow')} onClick={onRun}>
            {t('common.run')}
          </button>
        )}
        <button
          type="button"
          role="switch"
          aria-checked={rule.enabled}
          aria-label={t('ruleEngine.ariaEnabled')}
          className={rule.enabled ? 'switch on' : 'switch'}
          title={rule.enabled ? t('ruleEngine.stop') : t('ruleEngine.start')}
          onClick={onToggle}
        >
          <span className="switch-knob" />
        </button>
        <button type="button" className="btn-icon" onClick={onEdit}>
          {t('common.edit')}
        </button>
        <button type="button" className="btn-icon" title={t('ruleEngine.duplicate')} onClick={onDuplicate}>
          {t('common.duplicate')}
        </button>
        <button type="button" className="btn-icon" onClick={onDelete}>
          {t('common.delete')}
        </button>
      </RowActions>
    </ListRow>
  );
}
