// The scan inputs of the folder tabs (empty files, empty folders, cold files, duplicates): the
// source folders beside the exclude lines, then a row with the tab's own fields, the
// include-subfolders box, the scan button and, while scanning, Cancel.

import type { ReactNode, RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import BusyButton from '../../components/BusyButton';
import PathInput, { type PathInputHandle } from '../../components/PathInput';
import type { InputAction, ScanSpec } from './cleanModel';

interface Props {
  spec: ScanSpec;
  source: RefObject<PathInputHandle>;
  state: { exclude: string; subdirs: boolean; scanning: boolean };
  dispatch(action: InputAction): void;
  busy: boolean;
  onScan(): void;
  onCancel(): void;
  // The tab's own fields, at the start of the button row.
  children?: ReactNode;
}

export default function ScanFields({ spec, source, state, dispatch, busy, onScan, onCancel, children }: Props) {
  const { t } = useTranslation();
  const { labels, prefix } = spec;
  const { exclude, subdirs, scanning } = state;
  const hint = (key?: string) => (key ? t(key) : undefined);
  return (
    <>
      <div className="ce-inputs">
        <PathInput ref={source} label={t(labels.source)} placeholder={t(labels.sourcePlaceholder)} rows={labels.rows} disabled={busy} testId={prefix + '-source'} />
        <label className="ce-stack" title={hint(labels.excludeHint)}>
          <span className="text-adaptive-secondary">{t(labels.exclude)}</span>
          <textarea
            rows={labels.rows}
            spellCheck={false}
            value={exclude}
            disabled={busy}
            placeholder={t(labels.excludePlaceholder)}
            onChange={(e) => dispatch({ type: 'exclude', value: e.target.value })}
            data-testid={prefix + '-exclude'}
          />
        </label>
      </div>
      <div className="dg-row">
        {children}
        <label className="ce-check" title={hint(labels.subdirsHint)}>
          <input type="checkbox" checked={subdirs} disabled={busy} onChange={(e) => dispatch({ type: 'subdirs', value: e.target.checked })} data-testid={prefix + '-subdirs'} />
          {t(labels.subdirs)}
        </label>
        <BusyButton className="btn btn-primary" disabled={busy} data-testid={prefix + '-scan'} onPress={onScan} busy={scanning} busyContent={t(labels.scanning)} spinner>
            {t(spec.scan)}
        </BusyButton>
        {scanning && (
          <button type="button" className="btn" onClick={onCancel} data-testid={prefix + '-cancel'}>
            {t('diskGuard.cancel')}
          </button>
        )}
      </div>
    </>
  );
}
