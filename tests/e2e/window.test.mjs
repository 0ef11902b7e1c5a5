// The window host under Xvfb: `kestrav` opens a 1200 × 800 undecorated window titled "Kestrav"
// that shows the frame (window buttons at the right, the sidebar's colour emoji); the title
// bar's maximize button (window_maximize) maximizes it and restores it; files dropped onto the
// window reach the page as a "drag-drop" event; a second launch hands over, exits 0 and brings
// the first window back.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Program, launchEnv, tempRoot, removeRoot, outputDir, run, until, sleep } from './program.mjs';

const display = process.env.KESTRAV_TEST_DISPLAY;
const x = { env: { ...process.env, DISPLAY: display } };

let root, env, program, windowId;

async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id], x);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    viewable: /Map State: IsViewable/.test(stdout),
  };
}

async function screenshot(name) {
  const file = join(outputDir, name);
  await run('import', ['-window', 'root', file], x);
  return file;
}

// Whether a colour (hex, e.g. "10B981") appears in a region of the screen.
async function colourIn(file, crop, hex) {
  const { stdout } = await run('convert', [file, '-crop', crop, '+repage', 'txt:-'], { maxBuffer: 64 << 20 });
  return stdout.toUpperCase().includes('#' + hex.toUpperCase());
}

// Whether a region holds strongly coloured pixels (a colour emoji, not grey text).
async function saturatedIn(file, crop) {
  const { stdout } = await run('convert', [file, '-crop', crop, '+repage', '-colorspace', 'HSL', '-channel', 'G', '-separate', '-format', '%[fx:maxima]', 'info:']);
  return Number(stdout) > 0.6;
}

async function click(px, py) {
  await run('xdotool', ['mousemove', String(px), String(py), 'click', '1'], x);
}

before(async () => {
  assert.ok(display, 'KESTRAV_TEST_DISPLAY names the Xvfb display (run.sh sets it)');
  mkdirSync(outputDir, { recursive: true });
  root = tempRoot('window');
  // The page's console goes to standard output: the user-agent and drop tests read it there.
  env = launchEnv(root, { DISPLAY: display, KESTRAV_WEBVIEW_CONSOLE: '1' });
  program = new Program([], env);
  windowId = await until(async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Kestrav$'], x);
    return stdout.trim().split('\n')[0];
  }, 20000, `the window (stderr: ${program.stderr})`);
});

after(async () => {
  if (program) assert.equal(await program.stop(), 0, program.stderr);
  if (root) removeRoot(root);
});

test('the window opens at 1200 × 800, centred, undecorated, titled "Kestrav", showing the page', async () => {
  assert.doesNotMatch(program.stdout, /listening on/, 'the window host prints no listening line');
  const g = await until(async () => {
    const g = await geometry(windowId);
    return g.viewable && g;
  }, 10000, 'the window to be viewable');
  assert.deepEqual(g, { x: 200, y: 200, width: 1200, height: 800, viewable: true });
  const { stdout: name } = await run('xprop', ['-id', windowId, 'WM_NAME', '_MOTIF_WM_HINTS', 'WM_NORMAL_HINTS'], x);
  assert.match(name, /WM_NAME\(\w+\) = "Kestrav"/);
  // Motif hints: flags 0x2 (decorations given) with decorations 0.
  assert.match(name, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
  assert.match(name, /program specified minimum size: 800 by 600/);

  // The frame rendered: the sidebar's emoji in colour (the sidebar is 76 px wide at zoom 1.2:
  // 91 px), and the window buttons at the right: the pointer over the close button turns it
  // red (#ef4444).
  await until(async () => {
    const f = await screenshot('window.png');
    return saturatedIn(f, '80x400+205+260');
  }, 15000, 'the sidebar emoji in the window');
  await run('xdotool', ['mousemove', String(200 + 1200 - 20), String(200 + 20)], x);
  await until(async () => {
    const f = await screenshot('window-close-hover.png');
    return colourIn(f, '40x30+1360+205', 'EF4444');
  }, 10000, 'the close button at the right, red under the pointer');
  await run('xdotool', ['mousemove', '700', '700'], x);
});

test('the page sees a user agent that names Linux, not a Mac', async () => {
  await until(() => /kestrav: user agent /.test(program.stdout), 10000, 'the user agent on the console');
  const ua = /kestrav: user agent (.*)/.exec(program.stdout)[1];
  assert.match(ua, /Linux/);
  assert.doesNotMatch(ua.toLowerCase(), /mac/);
});

test('the title bar\'s maximize button maximizes the window, and a second click restores it', async () => {
  // Buttons 2.75 rem (49.5 px) wide at zoom 1.2: maximize is the second from the right.
  await click(200 + 1200 - 89, 200 + 25);
  await until(async () => {
    const g = await geometry(windowId);
    return g.width === 1600 && g.height === 1200 && g.x === 0 && g.y === 0;
  }, 10000, 'the maximized window');
  const { stdout: state } = await run('xprop', ['-id', windowId, '_NET_WM_STATE'], x);
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
  await sleep(300);
  await screenshot('window-maximized.png');

  await click(1600 - 89, 25);
  await until(async () => {
    const g = await geometry(windowId);
    return g.width === 1200 && g.height === 800 && g.x === 200 && g.y === 200;
  }, 10000, 'the restored window');
});

test('files dropped onto the window reach the page as its drop event', async () => {
  const dir = join(root, 'drop me');
  mkdirSync(dir);
  const files = [join(dir, '文件.txt'), join(root, 'second.txt')];
  for (const f of files) writeFileSync(f, 'x');
  // A drag source at the top left of the screen, outside the window.
  const source = spawn(join(outputDir, 'drag_source'), files, { env: x.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  source.stdout.on('data', (d) => (said += d));
  try {
    await until(() => said.includes('ready'), 10000, 'the drag source');
    await sleep(200);
    await run('xdotool', ['mousemove', '60', '60', 'mousedown', '1'], x);
    for (const p of [70, 90, 130, 200, 300, 450, 600]) {
      await run('xdotool', ['mousemove', String(p), String(p)], x);
      await sleep(120);
    }
    await sleep(300);
    await run('xdotool', ['mouseup', '1'], x);
    // The frame notes the dropped paths on its console.
    await until(() => program.stdout.includes('kestrav: dropped ' + JSON.stringify(files)), 10000, 'the dropped paths in the page');
  } finally {
    source.kill();
  }
});

test('a second launch exits 0 and restores and focuses the first window', async () => {
  await run('xdotool', ['windowminimize', '--sync', windowId], x);
  await until(async () => !(await geometry(windowId)).viewable, 5000, 'the minimized window');

  const second = new Program([], env);
  const code = await Promise.race([second.exited, sleep(15000).then(() => 'timeout')]);
  assert.equal(code, 0, second.stderr);
  assert.equal(second.stdout, '');

  await until(async () => (await geometry(windowId)).viewable, 10000, 'the restored window');
  await until(async () => {
    const { stdout } = await run('xdotool', ['getactivewindow'], x);
    return stdout.trim() === windowId;
  }, 5000, 'the first window to have the focus');
});
