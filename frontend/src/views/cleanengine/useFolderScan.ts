// A scan of the listed folders in turn, as the empty-file, empty-folder and cold-file tabs run it:
// no folder or one that is not a folder is refused with its text; then each folder is asked for
// in turn and the answers are handed over together. Cancel ends the scan at once; the call in
// flight runs on in the back-end and its answer, like that of any older scan, is dropped.
//
// One scan at a time: a press while a scan (or its folder check) is under way does nothing, so a
// double click sends one series of calls. Cancel frees the button at once.

import { useCallback, useRef } from 'react';
import i18n from 'i18next';
import { checkPathsAreDirectories, parsePathError } from '../../components/paths';
import { useAlive } from '../../store/useCommand';

export interface FolderScan<A> {
  folders: string[];
  // The text shown when no folder is listed.
  noFolderText: string;
  call(path: string): Promise<A>;
  // After the folder check, before the first call.
  begin(): void;
  done(answers: A[]): void;
  fail(text: string): void;
  // The scan is over (not called for one that was cancelled or replaced).
  end(): void;
}

export function useFolderScan() {
  const seq = useRef(0);
  const running = useRef(false);
  const mounted = useAlive();

  const run = useCallback(async <A>(scan: FolderScan<A>) => {
    if (running.current) return;
    running.current = true;
    const mine = ++seq.current;
    const current = () => mine === seq.current && mounted.current;
    try {
      if (scan.folders.length === 0) return scan.fail(scan.noFolderText);
      const check = await checkPathsAreDirectories(scan.folders);
      if (!current()) return;
      if (!check.valid) return scan.fail(i18n.t(check.key, check.params));
      scan.begin();
      const answers: A[] = [];
      let path = scan.folders[0];
      try {
        for (const folder of scan.folders) {
          path = folder;
          const answer = await scan.call(folder);
          if (!current()) return;
          answers.push(answer);
        }
        scan.done(answers);
      } catch (e) {
        if (!current()) return;
        const decoded = parsePathError(e, path);
        scan.fail(i18n.t(decoded.key, decoded.params));
      } finally {
        if (current()) scan.end();
      }
    } finally {
      if (mine === seq.current) running.current = false;
    }
  }, []);

  const cancel = useCallback(() => {
    seq.current++;
    running.current = false;
  }, []);

  return { run, cancel };
}
