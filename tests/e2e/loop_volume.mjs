// A small ext4 volume of its own, mounted from a file for the length of a test file, for the
// disk views' largest files (needs root and loop devices; the test skips itself without them).

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cleanups } from './page_session.mjs';

// The mount point, or null after `t.skip` when no volume can be made.
export function loopVolume(t, name) {
  const base = mkdtempSync(join(tmpdir(), `kestrav-e2e-${name}-`));
  const mount = join(base, 'F');
  mkdirSync(mount);
  try {
    if (process.getuid?.() !== 0) throw new Error('not root');
    execFileSync('truncate', ['-s', '48M', join(base, 'img')]);
    execFileSync('mkfs.ext4', ['-q', '-F', join(base, 'img')]);
    execFileSync('mount', ['-o', 'loop', join(base, 'img'), mount]);
  } catch (error) {
    rmSync(base, { recursive: true, force: true });
    t.skip(`no loop volume: ${error.message}`);
    return null;
  }
  cleanups.push(() => {
    try {
      execFileSync('umount', [mount]);
    } catch {
      execFileSync('umount', ['-l', mount]);
    }
    rmSync(base, { recursive: true, force: true });
  });
  return mount;
}
