import type { DragEvent } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import ListRow, { RowActions as Actions, RowText } from '../../components/ListRow';
import { Pulse, Spinner } from '../../components/Spinner';
import { entryIcon, intervalText, lastUsed, nextRunText, scheduleTimeText, type LauncherEntry } from './launcherModel';

export const REORDER_TYPE = 'application/x-launcher-id';

export const hasSchedule = (e: LauncherEntry) => (e.schedule_secs ?? 0) > 0 || (e.schedule_time ?? '') !== '';

export function carriesEntry(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes(REORDER_TYPE);
}

export interface RowActions {
  launch(entry: LauncherEntry): Promise<void>;
  toggleSelected(id: string): void;
  toggleSchedule(entry: LauncherEntry): void;
  reveal(entry: LauncherEntry): void;
  pin(entry: LauncherEntry): void;
  edit(entry: LauncherEntry): void;
  duplicate(entry: LauncherEntry): void;
  remove(entry: LauncherEntry): void;
  dropOn(e: DragEvent, target: LauncherEntry): void;
}

interface Props {
  entry: LauncherEntry;
  draggable: boolean;
  selected: boolean;
  launching: boolean;
  now: number;
  actions: RowActions;
}

// One entry of the list: handle, selection, icon, its texts and badges, and its buttons.
export default function EntryRow({ entry, draggable, selected, launching, now, actions }: Props) {
  const { t } = useTranslation();
  const used = lastUsed(entry.last_used, Math.floor(now / 1000));
  const next = entry.enabled ? nextRunText(entry.next_run, new Date(now)) : '';
  const secs = entry.schedule_secs ?? 0;
  const time = entry.schedule_time ?? '';
  return (
    <ListRow
      className="ql-entry"
      selected={selected}
      invalid={!selected && !entry.is_valid}
      testId="ql-entry"
      data-name={entry.name}
      onDragOver={(e) => {
        if (!carriesEntry(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
      }}
      onDrop={(e) => actions.dropOn(e, entry)}
    >
      {draggable && (
        <span
          className="ql-handle"
          data-testid="ql-handle"
          title={t('quickLauncher.dragToReorder')}
          draggable
          onDragStart={(e) => {
            e.dataTransfer.setData(REORDER_TYPE, entry.id);
            e.dataTransfer.effectAllowed = 'move';
          }}
        >
          ⠿
        </span>
      )}
      <input type="checkbox" aria-label={t('quickLauncher.ariaSelectItem', { name: entry.name })} checked={selected} onChange={() => actions.toggleSelected(entry.id)} />
      <span className="ql-icon emoji" title={entry.entry_type}>
        {entryIcon(entry)}
      </span>
      <RowText className="ql-text">
        <div
          title={entry.is_valid ? t('quickLauncher.launchHint') : t('quickLauncher.invalidPath')}
          onDoubleClick={() => entry.is_valid && !launching && actions.launch(entry)}
        >
          <div className="ql-line1">
            <span className="ql-name">{entry.name}</span>
            {entry.pinned && <span className="ql-badge emoji">📌</span>}
            {entry.run_as_admin && <span className="ql-badge emoji">🛡️</span>}
            {(entry.tag ?? '') !== '' && <span className="ql-badge ql-tagbadge">🏷️ {entry.tag}</span>}
            {secs > 0 && <span className="ql-badge" data-testid="ql-interval">⏰ {intervalText(secs)}</span>}
            {time !== '' && secs === 0 && <span className="ql-badge" data-testid="ql-time">🕐 {scheduleTimeText(time)}</span>}
            {hasSchedule(entry) && entry.enabled && (
              <span className="ql-badge ql-watching">
                <Pulse kind="dot" /> {t('ruleEngine.watching')}
              </span>
            )}
            {next !== '' && (
              <span className="ql-badge" title={t('quickLauncher.nextRun')}>
                ⏭ {next}
              </span>
            )}
            {!entry.is_valid && <span className="ql-badge text-error">{t('quickLauncher.invalidPath')}</span>}
          </div>
          <div className="ql-line2 ql-mono text-adaptive-muted">
            <span className="ql-path">{entry.path}</span>
            {entry.use_count > 0 && (
              <span className="ql-used" data-testid="ql-used">
                {t('quickLauncher.usedTimes', { count: entry.use_count })}
                {used ? ` · ${t(used.key, { count: used.count })}` : ''}
              </span>
            )}
          </div>
        </div>
      </RowText>
      <Actions wrap className="ql-actions">
        {hasSchedule(entry) && (
          <button
            type="button"
            role="switch"
            aria-checked={entry.enabled}
            aria-label={t('quickLauncher.ariaSchedule')}
            className={entry.enabled ? 'switch on' : 'switch'}
            title={entry.enabled ? t('quickLauncher.stopSchedule') : t('quickLauncher.startSchedule')}
            onClick={() => actions.toggleSchedule(entry)}
          >
            <span className="switch-knob" />
          </button>
        )}
        {(entry.entry_type === 'file' || entry.entry_type === 'program') && (
          <button type="button" className="btn-icon" title={t('quickLauncher.openFolder')} onClick={() => actions.reveal(entry)}>
            📂 {t('common.folder')}
          </button>
        )}
        <button
          type="button"
          className={entry.pinned ? 'btn-icon ql-on' : 'btn-icon'}
          title={entry.pinned ? t('quickLauncher.unpin') : t('quickLauncher.pin')}
          onClick={() => actions.pin(entry)}
        >
          📌 {entry.pinned ? t('common.unpin') : t('common.pin')}
        </button>
        <button type="button" className="btn-icon" title={t('quickLauncher.editEntry')} onClick={() => actions.edit(entry)}>
          ✏️ {t('common.edit')}
        </button>
        <button type="button" className="btn-icon" title={t('quickLauncher.duplicate')} onClick={() => actions.duplicate(entry)}>
          📋 {t('common.duplicate')}
        </button>
        <button type="button" className="btn-icon" title={t('quickLauncher.remove')} onClick={() => actions.remove(entry)}>
          🗑️ {t('common.remove')}
        </button>
        <BusyButton
          className="btn-icon"
          title={t('quickLauncher.launch')}
          disabled={launching || !entry.is_valid}
          busy={launching}
          onPress={() => actions.launch(entry)}
        >
          {launching ? <Spinner /> : '⏵'} {t('common.launch')}
        </BusyButton>
      </Actions>
    </ListRow>
  );
}
