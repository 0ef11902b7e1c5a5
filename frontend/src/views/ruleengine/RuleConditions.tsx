import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import Toolbar from '../../components/Toolbar';
import { bytesToMb, DEFAULT_OPS, localToSeconds, mbToBytes, secondsToLocal, type FileCondition } from './ruleModel';
import type { RuleEditorAction } from './ruleEditorModel';
import { k } from '../../i18n/keys';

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

// The conditions block: AND or OR, the add button and one row per condition.
export function RuleConditions({ conditions, logic, dispatch }: { conditions: FileCondition[]; logic: string; dispatch(action: RuleEditorAction): void }) {
  const { t } = useTranslation();
  return (
    <div className="re-block ui-field-block">
      <Toolbar>
        <span>🔍 {t('ruleEngine.conditions')}</span>
        {conditions.length > 0 &&
          (['and', 'or'] as const).map((value) => (
            <button key={value} type="button" className={logic === value ? 'btn btn-primary' : 'btn'} onClick={() => dispatch({ type: 'change', patch: { condition_logic: value } })}>
              {value.toUpperCase()}
            </button>
          ))}
        <button type="button" className="btn" onClick={() => dispatch({ type: 'addCondition' })}>
          + {t('ruleEngine.addCondition')}
        </button>
      </Toolbar>
      {conditions.length === 0 && <div className="text-adaptive-muted">{t('ruleEngine.noConditions')}</div>}
      {conditions.map((cond, i) => (
        <ConditionRow key={i} cond={cond} change={(condition) => dispatch({ type: 'condition', index: i, condition })} remove={() => dispatch({ type: 'removeCondition', index: i })} />
      ))}
    </div>
  );
}
