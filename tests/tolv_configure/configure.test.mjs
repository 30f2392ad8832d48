// tolv configure end to end: a node file made with tolv new, edited in the
// real configuration movie (headless, driven by a script of user actions),
// then read with tolv show. Also how long the movie takes to come up,
// compared with a bare Chromium + Ruffle start of the same movie.
//
// Environment (set by CTest): TOLV_PROGRAM (the tolv binary; its folder
// holds the module), TOLV_CONFIG_SWF, TOLV_FLASH_BRIDGE.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { AT, MASCOT, Player, missingInputs, pixelsOf } from '../browser/harness.mjs';

const TOLV = process.env.TOLV_PROGRAM ?? '';

function missing() {
  if (!TOLV || !fs.existsSync(TOLV)) return `TOLV_PROGRAM (${TOLV || 'unset'}) is not built`;
  return missingInputs();
}

// Runs tolv; resolves with its exit status and output.
function tolv(args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(TOLV, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 90000);
    child.once('error', reject);
    child.once('exit', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

const click = ([x, y]) => ({ op: 'click', x, y });
const typeInto = (at, text) => [click(at), { op: 'type', text }];

describe('tolv configure', { skip: missing() }, () => {
  let folder;
  let env;
  before(() => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-configure-'));
    // Each run writes its movie under $TEMP: keep it in our own folder.
    env = { TMPDIR: folder, TOLV_FLASH_BRIDGE: process.env.TOLV_FLASH_BRIDGE };
  });
  after(() => fs.rmSync(folder, { recursive: true, force: true }));

  let counter = 0;
  async function nodeFile(extra = []) {
    counter += 1;
    const file = path.join(folder, `node${counter}.json`);
    const made = await tolv(['new', file, '--name', 'Three pairs', '--pair', 'Score=42',
      '--pair', 'Player=@session.player', '--pair', 'Greeting=Hello', ...extra], env);
    assert.equal(made.status, 0, made.stderr);
    return file;
  }

  function script(steps) {
    counter += 1;
    const file = path.join(folder, `steps${counter}.json`);
    fs.writeFileSync(file, JSON.stringify(steps));
    return file;
  }

  async function show(file, extra = []) {
    const shown = await tolv(['show', file, '--json', ...extra], env);
    assert.equal(shown.status, 0, shown.stderr);
    return JSON.parse(shown.stdout);
  }

  // wait: seconds tolv waits after the last step for Configure or Cancel.
  async function configure(file, steps, { extra = [], wait = 5 } = {}) {
    return tolv(['configure', file, '--headless', '--script', script(steps), '--wait', String(wait), ...extra], env);
  }

  const ADD_LEVEL = [...typeInto(AT.flashVariable, 'Level'), ...typeInto(AT.value, '7'), click(AT.add)];

  test('a pair added in the movie is saved when Configure is pressed', async () => {
    const file = await nodeFile();
    const shot = path.join(folder, 'configure.png');
    const run = await configure(file, [...ADD_LEVEL, click(AT.configure)], { extra: ['--screenshot', shot] });
    assert.equal(run.status, 0, run.stderr);
    const saved = await show(file);
    assert.equal(saved.instance, 'Three pairs');
    assert.deepEqual(saved.pairs.map((p) => p.name), ['Score', 'Player', 'Greeting', 'Level']);
    assert.ok(fs.statSync(shot).size > 1000, 'a screenshot was written');
  });

  test('steps may name the movie\'s elements; --list-elements names them', async () => {
    const listed = await tolv(['configure', '--list-elements'], env);
    assert.equal(listed.status, 0, listed.stderr);
    for (const name of ['Instance Name', 'Flash Variable', 'Value', 'Add', 'Configure', 'Cancel', 'Trash', 'Row 15']) {
      assert.match(listed.stdout, new RegExp(`^${name} +\\S`, 'm'), name);
    }
    const file = await nodeFile();
    const run = await configure(file, [
      { type: { field: 'Flash Variable', text: 'Named' } }, { type: { field: 'value', text: 'añb漢😀' } },
      { click: 'Add' }, { drag: { from: 'Row 1', to: 'Trash' } }, { click: 'Configure' },
    ]);
    assert.equal(run.status, 0, run.stderr);
    // Row 1 (Score) went to the trash.
    assert.deepEqual((await show(file)).pairs.map((p) => [p.name, p.value]),
      [['Player', 'session.player'], ['Greeting', 'Hello'], ['Named', 'añb漢😀']]);
  });

  test('a keyed file is saved under the same key', async () => {
    const keyFile = path.join(folder, 'key.txt');
    fs.writeFileSync(keyFile, 'correct horse battery staple\n');
    const file = await nodeFile(['--key-file', keyFile]);
    const run = await configure(file, [...ADD_LEVEL, click(AT.configure)], { extra: ['--key-file', keyFile] });
    assert.equal(run.status, 0, run.stderr);
    assert.equal((await show(file, ['--key-file', keyFile])).pairs.length, 4);
    assert.notEqual((await tolv(['show', file, '--json'], env)).status, 0, 'readable without the key');
  });

  for (const [what, steps, wait, message] of [
    ['Cancel', [...ADD_LEVEL, click(AT.cancel)], 5, /cancelled/],
    ['a script that ends undecided', ADD_LEVEL, 1, /without Configure or Cancel/],
  ]) {
    test(`${what} leaves the file as it was`, async () => {
      const file = await nodeFile();
      const before = fs.readFileSync(file);
      const run = await configure(file, steps, { wait });
      assert.equal(run.status, 3, run.stderr);
      assert.match(run.stderr, message);
      assert.deepEqual(fs.readFileSync(file), before);
    });
  }

  test('an empty instance name is refused: Configure saves nothing', async () => {
    const file = await nodeFile();
    const before = fs.readFileSync(file);
    const erase = Array.from({ length: 'Three pairs'.length }, () => ({ op: 'key', name: 'Backspace' }));
    const run = await configure(file, [
      click(AT.instanceName), { op: 'key', name: 'End' }, ...erase,
      ...ADD_LEVEL, click(AT.configure), { op: 'wait', ms: 1000 }, click(AT.cancel),
    ]);
    assert.equal(run.status, 3, run.stderr);
    assert.match(run.stderr, /the node refused the edits: You must enter an instance name\./);
    assert.deepEqual(fs.readFileSync(file), before);
  });

  // The node's refusal in the mascot's balloon, one line of text where the
  // welcome text fills five: it stays while the pointer passes over help
  // (Add) and off again, and once the mascot has walked off, a balloon of
  // its own shows it.
  test('the refusal of an empty name stays in the balloon, also once the mascot has left', async () => {
    const erase = Array.from({ length: 'Three pairs'.length }, () => ({ op: 'key', name: 'Backspace' }));
    const inked = (pixels, y0, y1) => {
      for (let y = y0; y <= y1; y += 1) if (pixels.darkInRow(y, 200, 480) > 0) return true;
      return false;
    };
    for (const [what, before] of [
      ['the mascot at its place', []],
      ['the mascot gone', [click(MASCOT), click(MASCOT), click(MASCOT), click(MASCOT), { op: 'wait', ms: 5000 }]],
    ]) {
      const file = await nodeFile();
      const shot = path.join(folder, `refused${counter}.png`);
      const run = await configure(file, [
        { op: 'wait', ms: 2500 }, ...before,
        click(AT.instanceName), { op: 'key', name: 'End' }, ...erase, click(AT.configure),
        { op: 'wait', ms: 1000 }, { op: 'move', x: AT.add[0], y: AT.add[1] }, { op: 'wait', ms: 300 },
        { op: 'move', x: AT.nowhere[0], y: AT.nowhere[1] }, { op: 'wait', ms: 500 },
        { op: 'screenshot', path: shot }, click(AT.cancel),
      ]);
      assert.equal(run.status, 3, run.stderr);
      const pixels = pixelsOf(shot);
      const [r, g, b] = pixels.at(470, 50);
      assert.ok(r > 240 && g > 240 && b > 240, `${what}: no balloon on the stage`);
      assert.ok(inked(pixels, 40, 50), `${what}: no text in the balloon`);
      assert.ok(!inked(pixels, 60, 92), `${what}: the balloon shows more than the one-line refusal`);
    }
  });

  test('command-line mistakes are refused before any browser starts', async () => {
    const file = await nodeFile();
    const bad = path.join(folder, 'bad.json');
    fs.writeFileSync(bad, '{"op": "click"}');
    for (const [args, status, message] of [
      [['configure', file, '--headless'], 2, /needs --script/],
      [['configure', file], 2, /needs a display/],
      [['configure', file, '--headless', '--script', bad], 1, /bad\.json: a script is a JSON array/],
      [['configure', path.join(folder, 'none.json')], 2, /none\.json/],
    ]) {
      const run = await tolv(args, { ...env, DISPLAY: '', WAYLAND_DISPLAY: '' });
      assert.equal(run.status, status, `${args.join(' ')}: ${run.stderr}`);
      assert.match(run.stderr, message);
    }
  });

  test('start-up: tolv configure to an interactive movie, against a bare player start', async (t) => {
    const file = await nodeFile();
    const started = Date.now();
    const run = await configure(file, [], { extra: ['--verbose'], wait: 0 });
    const total = Date.now() - started;
    assert.equal(run.status, 3, run.stderr);
    const shown = /movie interactive (\d+) ms after start(.*)/.exec(run.stderr);
    assert.ok(shown, run.stderr);

    const bareStart = Date.now();
    const player = Player.start();
    const opened = await player.open();
    const bare = Date.now() - bareStart;
    await player.close();

    t.diagnostic(`tolv configure: movie interactive after ${shown[1]} ms${shown[2]}; whole run ${total} ms`);
    t.diagnostic(`bare driver start to interactive: ${bare} ms (player: ${JSON.stringify(opened.times)})`);
    // Loose: the host's own work adds no more than a few seconds.
    assert.ok(Number(shown[1]) < bare + 5000, `${shown[1]} ms against ${bare} ms`);
  });
});
