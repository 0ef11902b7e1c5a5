// The window host under Xvfb while the sidebar switches views: the window is captured again and
// again from the click on, and no capture may be a blank frame (the whole window, title bar
// included, in one colour) — the new view's frame shows at once, the disk view included.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Program, launchEnv, tempRoot, removeRoot, outputDir, run, until, sleep } from './program.mjs';

const display = process.env.KESTRAV_TEST_DISPLAY;
const x = { env: { ...process.env, DISPLAY: display } };
const frames = join(outputDir, 'switch-frames');

// The window opens at 1200 × 800 at (200, 200) at zoom 1.2; the sidebar is 91 px wide, its
// entries' middles (from the window's top) in the order of the views.
const SIDEBAR_X = 45;
const ENTRY_Y = {
  launcher: 105,
  ruleengine: 170,
  virtualdir: 235,
  organizer: 298,
  cleanengine: 361,
  diskguard: 425,
  encryptor: 489,
  smartdelete: 551,
  activitylog: 615,
};
const VIEWS = Object.keys(ENTRY_Y);

let root, program, windowId;

before(async () => {
  assert.ok(display, 'KESTRAV_TEST_DISPLAY names the Xvfb display (run.sh sets it)');
  mkdirSync(outputDir, { recursive: true });
  rmSync(frames, { recursive: true, force: true });
  mkdirSync(frames, { recursive: true });
  root = tempRoot('switch');
  // A drive provider that takes its time, as smartctl does on a real drive: the disk view's
  // health answer comes well after its first frame.
  const provider = join(root, 'provider');
  writeFileSync(provider, "#!/bin/sh\nsleep 0.7\ncase \"$1\" in drives) echo 'DRIVE|0|Disk One|SN1|OK|Fixed hard disk media|1000';;\ncounters) echo 'SMART|1200|35|85|0|-1|-1';; esac\n");
  chmodSync(provider, 0o755);
  program = new Program([], launchEnv(root, { DISPLAY: display, KESTRAV_HEALTH_PROVIDER: provider }));
  windowId = await until(async () => {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Kestrav$'], x);
    return stdout.trim().split('\n')[0];
  }, 20000, `the window (stderr: ${program.stderr})`);
});

after(async () => {
  if (program) assert.equal(await program.stop(), 0, program.stderr);
  if (root) removeRoot(root);
});

// One capture of the window (for a look at it afterwards, and the start-up's blank check).
async function capture(name) {
  const file = join(frames, name + '.png');
  await run('import', ['-window', windowId, file], x);
  return file;
}

async function spread(file, crop) {
  const args = [file];
  if (crop) args.push('-crop', crop, '+repage');
  args.push('-colorspace', 'Gray', '-format', '%[fx:maxima-minima]', 'info:');
  const { stdout } = await run('convert', args);
  return Math.round(Number(stdout) * 255);
}

// A blank frame: the window, or its title bar, all but one colour.
const BLANK_SPREAD = 12;
const isBlank = (all, strip) => all < BLANK_SPREAD || strip < BLANK_SPREAD;

async function click(view) {
  await run('xdotool', ['mousemove', String(200 + SIDEBAR_X), String(200 + ENTRY_Y[view]), 'click', '1'], x);
}

// Clicks a sidebar entry with the sampler capturing the window for `ms` from right before the
// click; returns its captures ({ at, all, strip }).
let switches = 0;
async function switchTo(view, ms = 2500) {
  const blankFile = join(frames, `blank-${String(switches++).padStart(2, '0')}-${view}.ppm`);
  const sampler = spawn(join(outputDir, 'frame_sampler'), [windowId, String(ms), '4', '40', blankFile], { env: x.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  sampler.stdout.on('data', (d) => (out += d));
  sampler.stderr.on('data', (d) => (err += d));
  const exited = new Promise((resolve) => sampler.on('exit', resolve));
  await until(() => out.startsWith('ready'), 5000, `the sampler (${err})`);
  await click(view);
  assert.equal(await exited, 0, err);
  return out
    .split('\n')
    .slice(1)
    .filter((l) => l.trim() !== '')
    .map((l) => {
      const [at, all, strip] = l.split(' ').map(Number);
      return { at, all, strip };
    });
}

const blanks = (shots) => shots.filter((s) => isBlank(s.all, s.strip));

// Whether the views' area (right of the sidebar, below the title bar) differs between two
// captures: the click reached the sidebar and the view changed.
async function viewChanged(a, b) {
  const crop = '1100x740+100+60';
  const { stdout } = await run('convert', [a, '-crop', crop, '+repage', b, '-crop', crop, '+repage', '-compose', 'difference', '-composite', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']);
  return Number(stdout) > 0.005;
}

test('the window shows the page before any switch', async () => {
  await until(async () => {
    const file = await capture('start');
    return !isBlank(await spread(file), await spread(file, '1200x40+0+4'));
  }, 20000, 'the page in the window');
  // The page settles: its first calls answered, the emoji drawn.
  await sleep(2000);
});

test('each switch to the disk view shows a frame at once: no blank capture', async () => {
  for (let round = 0; round < 3; round++) {
    await switchTo('launcher', 1200);
    const away = await capture(`away-${round}`);
    const shots = await switchTo('diskguard');
    assert.ok(await viewChanged(away, await capture(`disk-${round}`)), `the disk view did not come up (round ${round})`);
    assert.ok(shots.length >= 5, `only ${shots.length} captures in the switch`);
    assert.deepEqual(blanks(shots), [], `blank frames after the switch to the disk view (round ${round})`);
  }
});

test('a switch to any view shows a frame at once', async () => {
  let before = await capture('view-start');
  for (const view of VIEWS) {
    const shots = await switchTo(view, 1500);
    const after = await capture(`view-${view}`);
    assert.ok(await viewChanged(before, after), `the view ${view} did not come up`);
    before = after;
    assert.deepEqual(blanks(shots), [], `blank frames after the switch to ${view}`);
  }
});
