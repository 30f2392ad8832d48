// tolv configure as a user at a desktop meets it: with a display the movie
// opens in a Chromium window, and closing that window ends the edit as not
// saved. The display is a virtual X server of the test's own (Xvfb); the
// user's keys and clicks come through the X server (xdotool).
//
// Environment (set by CTest): TOLV_PROGRAM, TOLV_FLASH_BRIDGE.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const TOLV = process.env.TOLV_PROGRAM ?? '';

// Starts Xvfb on a free display; resolves with its process and ":N".
function startDisplay() {
  return new Promise((resolve, reject) => {
    const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
    server.once('error', reject);
    server.stdout.on('data', (d) => {
      out += d;
      const match = /^(\d+)\n/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve({ server, display: `:${match[1]}` });
      }
    });
  });
}

// Runs tolv and lets the test act once stderr shows `ready`.
function tolvUntil(args, env, ready, act) {
  return new Promise((resolve, reject) => {
    const child = spawn(TOLV, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    let acted = false;
    const timer = setTimeout(() => child.kill('SIGKILL'), 90000);
    child.stderr.on('data', (d) => {
      stderr += d;
      if (!acted && ready.test(stderr)) {
        acted = true;
        act();
      }
    });
    child.once('error', reject);
    child.once('exit', (status) => {
      clearTimeout(timer);
      resolve({ status, stderr, acted });
    });
  });
}

describe('tolv configure in a window', { skip: !TOLV || !fs.existsSync(TOLV) }, () => {
  let folder;
  let x;
  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-headed-'));
    x = await startDisplay();
  });
  after(() => {
    x?.server.kill();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  test('closing the window leaves the file as it was', async () => {
    const env = { TMPDIR: folder, DISPLAY: x.display, TOLV_FLASH_BRIDGE: process.env.TOLV_FLASH_BRIDGE };
    const file = path.join(folder, 'node.json');
    const made = spawnSync(TOLV, ['new', file, '--name', 'At a desk', '--pair', 'Score=42'], { env });
    assert.equal(made.status, 0, String(made.stderr));
    const before = fs.readFileSync(file);

    const xdotool = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: x.display } });
    const run = await tolvUntil(['configure', file], env, /press Configure to save/, () => {
      // A click on the stage gives the window the keyboard; Ctrl+W closes it.
      xdotool('mousemove', '300', '500', 'click', '1');
      xdotool('key', 'ctrl+w');
    });
    assert.ok(run.acted, run.stderr);
    assert.equal(run.status, 3, run.stderr);
    assert.match(run.stderr, /window closed/);
    assert.deepEqual(fs.readFileSync(file), before);
  });
});
