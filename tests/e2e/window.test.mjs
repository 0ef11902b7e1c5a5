// The window host under Xvfb: `kestrav` opens a 1200 × 800 undecorated window titled "Kestrav"
// that shows the page; the page's maximize button (window_maximize) maximizes it and restores
// it; files dropped onto the window reach the page as a "drag-drop" event; a second launch
// hands over, exits 0 and brings the first window back.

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

async function click(px, py) {
  await run('xdotool', ['mousemove', String(px), String(py), 'click', '1'], x);
}

before(async () => {
  assert.ok(display, 'KESTRAV_TEST_DISPLAY names the Xvfb display (run.sh sets it)');
  mkdirSync(outputDir, { recursive: true });
  root = tempRoot('window');
  env = launchEnv(root, { DISPLAY: display });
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
  assert.equal(program.stdout, '', 'the window host prints no listening line');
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

  // The page rendered (its maximize button, #6366f1) and showed the command's answer (the
  // answer box's accent edge, #10b981).
  const file = await until(async () => {
    const f = await screenshot('window.png');
    return (await colourIn(f, '100x30+210+205', '6366F1')) && (await colourIn(f, '12x790+250+205', '10B981')) && f;
  }, 15000, 'the page with the answer in the window');
  assert.ok(file);
});

test('window_maximize from the page maximizes the window, and a second call restores it', async () => {
  await click(200 + 60, 200 + 20);
  await until(async () => {
    const g = await geometry(windowId);
    return g.width === 1600 && g.height === 1200 && g.x === 0 && g.y === 0;
  }, 10000, 'the maximized window');
  const { stdout: state } = await run('xprop', ['-id', windowId, '_NET_WM_STATE'], x);
  assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
  await sleep(300);
  await screenshot('window-maximized.png');

  await click(60, 20);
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
    // The page shows the dropped paths in a box with an orange edge (#f97316).
    await until(async () => {
      const f = await screenshot('window-drop.png');
      return colourIn(f, '12x790+250+205', 'F97316');
    }, 10000, 'the dropped paths in the page');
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
