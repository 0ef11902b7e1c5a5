// Starts the real program for the page and window tests, each launch in its own temporary
// folders, and ends it again.

import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

export const run = promisify(execFile);
export const bin = process.env.KESTRAV_BIN;
export const outputDir = new URL('./output/', import.meta.url).pathname;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it answers something truthy; fails after `ms`.
export async function until(probe, ms, what) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}

export function tempRoot(name) {
  const root = mkdtempSync(join(tmpdir(), `kestrav-e2e-${name}-`));
  for (const sub of ['data', 'config', 'cache', 'runtime', 'home']) mkdirSync(join(root, sub), { mode: 0o700 });
  return root;
}

// The environment of one launch: its own data, config, cache and runtime folders.
export function launchEnv(root, extra = {}) {
  const env = { ...process.env };
  delete env.APPDATA;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return {
    ...env,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    // The web view's GL helpers would otherwise still be filling a shader cache in the data
    // folders after the program has ended, while the test removes them.
    MESA_SHADER_CACHE_DISABLE: 'true',
    ...extra,
  };
}

export class Program {
  // `binary`: another executable than the program under test (the update tests' copy).
  constructor(args, env, binary = bin) {
    this.stdout = '';
    this.stderr = '';
    this.child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (d) => (this.stdout += d));
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve(code ?? 128 + (signal === 'SIGTERM' ? 15 : 9))));
  }

  // The loopback host's address, from its listening line.
  async listening(ms = 15000) {
    return until(() => {
      const m = /kestrav: listening on (http:\/\/127\.0\.0\.1:(\d+)\/)#key=([0-9a-f]+)/.exec(this.stdout);
      return m && { origin: m[1], port: Number(m[2]), key: m[3], url: `${m[1]}#key=${m[3]}` };
    }, ms, `the listening line (stderr: ${this.stderr})`);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 20000);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }
}

// The web view's helper processes may still write their caches for a moment after the program
// has exited: a folder that fills again while it is removed is tried again.
export function removeRoot(root) {
  rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
