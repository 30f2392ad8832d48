// tolv configure as a user at a desktop meets it: with a display the movie
// opens in a window of its own, and the user's keys, clicks and wheel reach
// it through the X server. The display is a virtual X server of the test's
// own (Xvfb, no window manager); keys, clicks and the wheel come from
// xdotool, so they arrive as they do from a keyboard and a mouse; composed
// text comes through a real input method of the test's own.
//
// Environment (set by CTest): TOLV_PROGRAM, TOLV_FLASH_BRIDGE.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { AT, LIST, sleep } from '../browser/harness.mjs';

const TOLV = process.env.TOLV_PROGRAM ?? '';
const STAGE = { width: 550, height: 500 };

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

// Our own descendants (tolv -> node -> chromium), to end the browser as a
// crash would.
function descendants(pid) {
  const found = [];
  const walk = (parent) => {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${parent}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let children = '';
      try {
        children = fs.readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const child of children.trim().split(/\s+/).filter(Boolean).map(Number)) {
        let name = '';
        let args = '';
        try {
          name = fs.readFileSync(`/proc/${child}/comm`, 'utf8').trim();
          args = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0').join(' ');
        } catch {
          // gone
        }
        found.push({ pid: child, name, args });
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

// A real input method for the window's keys: an input method daemon with
// the Cangjie method from the m17n tables (letters composed into Chinese
// characters: pre-edit as they are typed, committed by Space). It has a
// session bus, folders and an address of its own, so that nothing of a
// desktop's or another test's is used or changed; the browser reaches it
// through the GTK module and the bus given in the environment it returns.
const ENGINE = 'm17n:zh:cangjie';
async function startInputMethod(folder, env) {
  const home = fs.mkdtempSync(path.join(folder, 'ime-'));
  const own = { ...env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'),
    GSETTINGS_BACKEND: 'memory', IBUS_ADDRESS: `unix:path=${path.join(home, 'ibus')}` };
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${path.join(home, 'bus')}`],
    { env: own, stdio: ['ignore', 'pipe', 'ignore'] });
  const processes = [bus];
  const stop = () => {
    spawnSync('ibus', ['exit'], { env: own, timeout: 3000 });
    for (const p of processes.reverse()) p.kill();
  };
  try {
    own.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error('the session bus did not start')), 5000);
      bus.once('error', reject);
      bus.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) {
          clearTimeout(timer);
          resolve(out.split('\n')[0]);
        }
      });
    });
    const daemon = spawn('ibus-daemon', [`--address=${own.IBUS_ADDRESS}`, '--single', '--panel=disable',
      '--emoji-extension=disable', '--config=disable'], { env: own, stdio: 'ignore' });
    processes.push(daemon);
    // The daemon answers once it is up; the method is the one every new
    // input field gets. (Setting it answers failure even when it worked:
    // the engine is read back instead.)
    let engine = '';
    for (const deadline = Date.now() + 10000; engine !== ENGINE && Date.now() < deadline;) {
      spawnSync('ibus', ['engine', ENGINE], { env: own, timeout: 3000 });
      engine = spawnSync('ibus', ['engine'], { env: own, encoding: 'utf8', timeout: 3000 }).stdout.trim();
      if (engine !== ENGINE) await sleep(50);
    }
    assert.equal(engine, ENGINE, 'the input method is up');
  } catch (error) {
    stop();
    throw error;
  }
  const browserEnv = { ...env, GTK_IM_MODULE: 'ibus', XMODIFIERS: '@im=ibus', IBUS_ADDRESS: own.IBUS_ADDRESS,
    DBUS_SESSION_BUS_ADDRESS: own.DBUS_SESSION_BUS_ADDRESS };
  return { env: browserEnv, stop };
}

describe('tolv configure in a window', { skip: !TOLV || !fs.existsSync(TOLV) }, () => {
  let folder;
  let x;
  let env;
  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-headed-'));
    x = await startDisplay();
    env = { ...process.env, TMPDIR: folder, DISPLAY: x.display, TOLV_FLASH_BRIDGE: process.env.TOLV_FLASH_BRIDGE };
  });
  after(() => {
    x?.server.kill();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  const xdotool = (...args) => {
    const run = spawnSync('xdotool', args, { env, encoding: 'utf8' });
    assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
    return run.stdout;
  };

  let counter = 0;
  function nodeFile(name = 'At a desk', pairs = ['Score=42']) {
    counter += 1;
    const file = path.join(folder, `node${counter}.json`);
    const made = spawnSync(TOLV, ['new', file, '--name', name, ...pairs.flatMap((p) => ['--pair', p])], { env });
    assert.equal(made.status, 0, String(made.stderr));
    return file;
  }

  function show(file) {
    const shown = spawnSync(TOLV, ['show', file, '--json'], { env, encoding: 'utf8' });
    assert.equal(shown.status, 0, shown.stderr);
    return JSON.parse(shown.stdout);
  }

  // Runs tolv configure FILE in a window; once the window is up, calls
  // act(win) with the window's id, its geometry and stage helpers.
  // Resolves with the exit status, stderr and how long the run took after
  // act returned.
  function configure(file, act, runEnv = env) {
    return new Promise((resolve, reject) => {
      const child = spawn(TOLV, ['configure', file], { env: runEnv, stdio: ['ignore', 'pipe', 'pipe'] });
      let stderr = '';
      let acting = null;
      let actedAt = 0;
      const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
      child.stderr.on('data', (d) => {
        stderr += d;
        if (!acting && /press Configure to save/.test(stderr)) {
          acting = (async () => {
            const win = await windowOf(path.basename(file));
            await act({ ...win, child, stderr: () => stderr });
            actedAt = Date.now();
          })().catch((error) => {
            child.kill('SIGKILL');
            reject(error);
          });
        }
      });
      child.once('error', reject);
      child.once('exit', async (status) => {
        clearTimeout(timer);
        const exitedAt = Date.now();
        await acting;
        resolve({ status, stderr, acted: acting !== null, afterAct: exitedAt - actedAt });
      });
    });
  }

  // The window titled "... — NAME": its id, geometry and the stage's origin
  // on the screen (the page fills the bottom of the window).
  async function windowOf(name) {
    let ids = [];
    for (const deadline = Date.now() + 3000; ids.length === 0 && Date.now() < deadline; await sleep(50)) {
      const found = spawnSync('xdotool', ['search', '--name', `${name.replace(/\./g, '\\.')}$`], { env, encoding: 'utf8' });
      ids = found.stdout.trim().split('\n').filter(Boolean);
    }
    assert.equal(ids.length, 1, `one window for ${name}: ${ids}`);
    const id = ids[0];
    const geometry = xdotool('getwindowgeometry', '--shell', id);
    const value = (key) => Number(new RegExp(`${key}=(-?\\d+)`).exec(geometry)[1]);
    const [left, top, width, height] = ['X', 'Y', 'WIDTH', 'HEIGHT'].map(value);
    const origin = [left + width - STAGE.width, top + height - STAGE.height];
    const title = xdotool('getwindowname', id).trim();
    const at = ([sx, sy]) => [String(Math.round(origin[0] + sx)), String(Math.round(origin[1] + sy))];
    return {
      id, left, top, width, height, title,
      click: (point) => xdotool('mousemove', ...at(point), 'click', '1'),
      move: (point) => xdotool('mousemove', ...at(point)),
      type: (text) => xdotool('type', '--delay', '40', text),
      key: (...keys) => xdotool('key', '--delay', '60', ...keys),
      // Pressed at from, moved there in steps the movie can follow, let go.
      drag: async (from, to) => {
        xdotool('mousemove', ...at(from), 'mousedown', '1');
        await sleep(120);
        for (let i = 1; i <= 8; i += 1) {
          xdotool('mousemove', ...at([from[0] + ((to[0] - from[0]) * i) / 8, from[1] + ((to[1] - from[1]) * i) / 8]));
          await sleep(40);
        }
        await sleep(150);
        xdotool('mouseup', '1');
        await sleep(300);
      },
    };
  }

  // A field clicked, its text typed, as a user does.
  const fill = async (win, at, text) => {
    win.click(at);
    await sleep(150);
    if (text) win.type(text);
    await sleep(150);
  };

  const addPair = async (win, name, value) => {
    await fill(win, AT.flashVariable, name);
    await fill(win, AT.value, value);
    win.click(AT.add);
    await sleep(300);
  };

  test('the window: an application window titled with the name and the file, sized to the stage', async () => {
    const file = nodeFile('Ünïcode 名前');
    const before = fs.readFileSync(file);
    const run = await configure(file, async (win) => {
      assert.equal(win.title, `Ünïcode 名前 \u2014 ${path.basename(file)}`);
      assert.equal(win.width, STAGE.width);
      // A title bar at most: no tab strip, no address bar, no toolbar.
      assert.ok(win.height - STAGE.height < 70, `window ${win.width}x${win.height}`);
      assert.ok(win.left >= 0 && win.top >= 0, `on screen at ${win.left},${win.top}`);
      // The keyboard is the movie's from the start: Tab goes to Flash
      // Variable, Esc cancels.
      win.move(AT.nowhere);
      win.key('Tab');
      win.type('Typed first');
      await sleep(200);
      win.key('Escape');
    });
    assert.ok(run.acted, run.stderr);
    assert.equal(run.status, 3, run.stderr);
    assert.match(run.stderr, /cancelled/);
    assert.deepEqual(fs.readFileSync(file), before);
  });

  // A US keymap whose number keys also make the given keysyms (no layout
  // has CJK letters or emoji on keys; typed there, they come as keys that
  // stay put, as a real layout's, rather than keys remapped on the fly).
  const CJK_KEYS = { AE01: ['U540D', 'U524D'], AE02: ['U6F22', 'U5B57'], AE03: ['U1F600', 'U1F389'] };
  function loadKeymap(keys) {
    const us = spawnSync('setxkbmap', ['us', '-print'], { env, encoding: 'utf8' }).stdout;
    const extra = Object.entries(keys).map(([key, syms]) => `replace key <${key}> { [ ${syms.join(', ')} ] };`).join(' ');
    const keymap = us.replace(/(xkb_symbols\s*\{[^}]*)\}/, `$1 ${extra} }`);
    return spawnSync('xkbcomp', ['-w', '0', '-', env.DISPLAY], { env, input: keymap, encoding: 'utf8' });
  }

  // Each case: [what, keyboard layout, how it is typed, the text it makes].
  // Each text is typed on keys of a layout that has its letters.
  test('text typed in every script arrives exactly and is saved byte for byte', async () => {
    const file = nodeFile();
    const cases = [
      ['Latin-1', ['es'], { type: 'añbÑç' }, 'añbÑç'],
      ['German', ['de'], { type: 'ÄÖÜäöüß' }, 'ÄÖÜäöüß'],
      ['Cyrillic', ['ru'], { type: 'Привет' }, 'Привет'],
      ['dead keys', ['us', '-variant', 'intl'],
        { keys: ['dead_acute', 'e', 'dead_diaeresis', 'u', 'dead_tilde', 'n', 'dead_circumflex', 'o', 'dead_acute', 'E'] },
        'éüñôÉ'],
      ['CJK', 'cjk', { type: '名前漢字' }, '名前漢字'],
      ['emoji', 'cjk', { type: 'x😀🎉' }, 'x😀🎉'],
    ];
    const run = await configure(file, async (win) => {
      for (const [what, layout, input] of cases) {
        const set = layout === 'cjk' ? loadKeymap(CJK_KEYS) : spawnSync('setxkbmap', layout, { env, encoding: 'utf8' });
        assert.equal(set.status, 0, `layout ${layout}: ${set.stderr}`);
        await sleep(200);
        await fill(win, AT.flashVariable, '');
        if (input.type) win.type(input.type);
        if (input.keys) win.key(...input.keys);
        await sleep(150);
        spawnSync('setxkbmap', ['us'], { env });
        await sleep(200);
        await fill(win, AT.value, what.replace(/[^A-Za-z-]/g, ''));
        win.click(AT.add);
        await sleep(300);
      }
      spawnSync('setxkbmap', ['us'], { env });
      win.click(AT.configure);
    });
    assert.equal(run.status, 0, run.stderr);
    const saved = show(file);
    assert.deepEqual(saved.pairs.map((p) => [p.name, p.value]),
      [['Score', '42'], ...cases.map(([what, , , text]) => [text, what.replace(/[^A-Za-z-]/g, '')])]);
    // The file holds the UTF-8 bytes themselves.
    const bytes = fs.readFileSync(file);
    for (const [, , , text] of cases) assert.ok(bytes.includes(Buffer.from(text, 'utf8')), text);
  });

  // Text composed through a real input method, as a user of the method
  // types it: letters composed in the pre-edit, committed with Space. Each
  // case makes one name; Value is composed too. What is being composed
  // shows in the field provisionally; erased in the wrong place or left
  // there, it would show in the saved text.
  test('text composed through an input method arrives exactly; Esc in a composition ends only the composition', async () => {
    const cases = [
      ['composed and committed', ['n', 'i', 'r', 'space', 't', 'b', 'l', 'n', 'space'], '名前'],
      // Erasing the pre-edit cancels it: the erasing keys are the method's,
      // nothing committed before is erased.
      ['a composition erased', ['a', 'space', 'n', 'i', 'BackSpace', 'BackSpace', 'b', 'space'], '日月'],
      // On Esc this method commits what it holds and hands the press on:
      // that press ends the composition, not the dialog.
      ['Esc in a composition', ['a', 'space', 'n', 'i', 'Escape'], '日夕'],
      // A press in the next field commits the composition where it was
      // shown, not in the field pressed.
      ['a press elsewhere in a composition', ['b', 'space', 'n', 'i'], '月夕'],
    ];
    spawnSync('setxkbmap', ['us'], { env });
    const ime = await startInputMethod(folder, env);
    try {
      const file = nodeFile();
      const run = await configure(file, async (win) => {
        // The method answers each key in its own time: the field keeps the
        // keyboard until the last commit has had time to arrive.
        for (const [, keys] of cases) {
          await fill(win, AT.flashVariable, '');
          win.key(...keys);
          await sleep(500);
          await fill(win, AT.value, '');
          win.key('a', 'space');
          await sleep(500);
          win.click(AT.add);
          await sleep(300);
        }
        assert.equal(win.child.exitCode, null, 'the movie stays open');
        win.click(AT.configure);
      }, ime.env);
      assert.equal(run.status, 0, run.stderr);
      assert.deepEqual(show(file).pairs.map((p) => [p.name, p.value]),
        [['Score', '42'], ...cases.map(([, , text]) => [text, '日'])]);
      const bytes = fs.readFileSync(file);
      for (const [what, , text] of cases) assert.ok(bytes.includes(Buffer.from(text, 'utf8')), what);

      // Once the composition is over, Esc is the dialog's Cancel again.
      const kept = nodeFile();
      const before = fs.readFileSync(kept);
      const cancelled = await configure(kept, async (win) => {
        await fill(win, AT.flashVariable, '');
        win.key('a', 'space', 'n', 'i', 'Escape');
        await sleep(500);
        assert.equal(win.child.exitCode, null, 'the first Esc ends the composition only');
        win.key('Escape');
      }, ime.env);
      assert.equal(cancelled.status, 3, cancelled.stderr);
      assert.match(cancelled.stderr, /cancelled/);
      assert.deepEqual(fs.readFileSync(kept), before);
    } finally {
      ime.stop();
    }
  });

  // A pressed box has the keyboard: Space on the real keyboard toggles it,
  // and blanks typed in a field stay text.
  test('Space toggles the check box that was pressed; in a field it is a blank', async () => {
    const file = nodeFile();
    const run = await configure(file, async (win) => {
      await fill(win, AT.flashVariable, 'Boxed');
      await fill(win, AT.value, 'a b');
      for (const [at, presses] of [[AT.valueDict, 2], [AT.flashVariableDict, 1]]) {
        win.click(at);  // ticked
        await sleep(200);
        for (let i = 0; i < presses; i += 1) {
          win.key('space');  // unticked, ticked again
          await sleep(200);
        }
      }
      win.click(AT.add);
      await sleep(300);
      win.click(AT.configure);
    });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(show(file).pairs.at(-1),
      { name: 'Boxed', name_in_dictionary: false, value: 'a b', value_in_dictionary: true });
  });

  test("the browser's reload, address and history keys do nothing; the edits stay", async () => {
    const file = nodeFile();
    const run = await configure(file, async (win) => {
      await addPair(win, 'Kept', 'yes');
      // Pressed in a field, as a user in the habit of them would: none is
      // taken as text either.
      win.click(AT.flashVariable);
      await sleep(150);
      win.move(AT.nowhere);
      for (const keys of [
        // reload
        ['F5'], ['shift+F5'], ['ctrl+F5'], ['ctrl+r'], ['ctrl+shift+r'], ['XF86Reload'],
        // the address bar and its search
        ['ctrl+l'], ['alt+d'], ['F6'], ['ctrl+k'], ['ctrl+e'],
        // history and home
        ['alt+Left'], ['alt+Right'], ['alt+Home'], ['BackSpace'], ['XF86Back'], ['XF86Forward'], ['XF86HomePage'],
        ['XF86Search'],
        // new tabs and windows
        ['ctrl+t'], ['ctrl+n'],
        // other commands of habit (bold, italic, undo, redo, save, print)
        ['ctrl+b'], ['ctrl+i'], ['ctrl+z'], ['ctrl+y'], ['ctrl+shift+z'], ['ctrl+s'], ['ctrl+p']]) {
        win.key(...keys);
        await sleep(150);
      }
      // What is typed after them, and its Enter, stay in the movie's field;
      // the field's own commands still work (select all, then typed over).
      win.type('xx');
      win.key('ctrl+a');
      win.type('Typed');
      win.key('Return');
      await sleep(150);
      // A right click opens no menu that could reload either.
      xdotool('click', '3');
      await sleep(300);
      await fill(win, AT.value, 'here');
      win.click(AT.add);
      await sleep(300);
      win.click(AT.configure);
    });
    assert.equal(run.status, 0, run.stderr);
    assert.doesNotMatch(run.stderr, /lost|reloaded/);
    assert.deepEqual(show(file).pairs.map((p) => [p.name, p.value]), [['Score', '42'], ['Kept', 'yes'], ['Typed', 'here']]);
  });

  test('the wheel over the list scrolls it, a press in its track pages it', async () => {
    const pairs = Array.from({ length: 40 }, (_, i) => `Row${i + 1}=v`);
    const file = nodeFile('Many', pairs);
    const run = await configure(file, async (win) => {
      // Four notches down (three rows each): the first row shown is Row13;
      // dragged to the trash, that pair goes.
      win.move(LIST.row(3));
      for (let i = 0; i < 4; i += 1) {
        xdotool('click', '5');
        await sleep(100);
      }
      await sleep(300);
      await win.drag(LIST.row(1), AT.trash);
      // A press in the track below the thumb: a page down, to the last
      // page (first row item 25 of the 39 left: Row26).
      win.click(LIST.track(250));
      await sleep(300);
      await win.drag(LIST.row(1), AT.trash);
      win.click(AT.configure);
    });
    assert.equal(run.status, 0, run.stderr);
    const names = show(file).pairs.map((p) => p.name);
    assert.deepEqual(names, pairs.map((p) => p.split('=')[0]).filter((n) => n !== 'Row13' && n !== 'Row26'));
  });

  test('closing the window leaves the file as it was', async () => {
    const file = nodeFile();
    const before = fs.readFileSync(file);
    const run = await configure(file, async (win) => {
      await addPair(win, 'Lost', 'x');
      win.key('ctrl+w');
    });
    assert.equal(run.status, 3, run.stderr);
    assert.match(run.stderr, /window was closed/);
    assert.deepEqual(fs.readFileSync(file), before);
  });

  // The browser killed as a crash would, or only the process of its page:
  // either way the edit ends at once, with its own status and what
  // happened, and the file is left as it was.
  for (const [what, victims, message] of [
    ['a browser that dies', (procs) => procs.filter((p) => /chrom/i.test(p.name) && !/--type=/.test(p.args)).slice(0, 1),
      /the movie was lost \(browser exited\)/],
    ["the page's process that dies", (procs) => procs.filter((p) => /--type=renderer/.test(p.args)),
      /the movie was lost \(page crashed\)/],
  ]) {
    test(`${what} ends the edit at once with its own status; the file is unchanged`, async () => {
      const file = nodeFile();
      const before = fs.readFileSync(file);
      const run = await configure(file, async (win) => {
        await addPair(win, 'Lost', 'x');
        const chosen = victims(descendants(win.child.pid));
        assert.ok(chosen.length > 0, `${what}: found under tolv`);
        for (const p of chosen) process.kill(p.pid, 'SIGKILL');
      });
      assert.equal(run.status, 4, run.stderr);
      assert.match(run.stderr, message);
      assert.ok(run.afterAct < 2500, `ended ${run.afterAct} ms after it died`);
      assert.deepEqual(fs.readFileSync(file), before);
    });
  }

  // Another program's change while the movie is open: Configure does not
  // save over it but says so; then Configure again saves anyway, Cancel
  // leaves the other program's file.
  for (const [what, change, decide, status, expect] of [
    ['changed, then Configure again', (file) => fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('At a desk', 'Other program')),
      'configure', 0, (file) => assert.deepEqual(show(file).pairs.map((p) => p.name), ['Score', 'Mine'])],
    ['changed, then Cancel', (file) => fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace('At a desk', 'Other program')),
      'cancel', 3, (file) => assert.equal(show(file).instance, 'Other program')],
    ['removed, then Configure again', (file) => fs.rmSync(file), 'configure', 0,
      (file) => assert.deepEqual(show(file).pairs.map((p) => p.name), ['Score', 'Mine'])],
    // Another program's save: a new file renamed over this one.
    ['replaced, then Cancel', (file) => {
      fs.writeFileSync(`${file}.other`, fs.readFileSync(file, 'utf8').replace('At a desk', 'Other program'));
      fs.renameSync(`${file}.other`, file);
    }, 'cancel', 3, (file) => assert.equal(show(file).instance, 'Other program')],
  ]) {
    test(`a file ${what}`, async () => {
      const file = nodeFile();
      let warned = '';
      const run = await configure(file, async (win) => {
        await addPair(win, 'Mine', 'x');
        change(file);
        win.click(AT.configure);
        const deadline = Date.now() + 5000;
        while (!/since it was opened/.test(win.stderr()) && Date.now() < deadline) await sleep(50);
        warned = win.stderr();
        await sleep(300);
        assert.equal(win.child.exitCode, null, 'the movie stays open');
        win.click(decide === 'configure' ? AT.configure : AT.cancel);
      });
      assert.match(warned, /(changed|removed) .*since it was opened/);
      assert.equal(run.status, status, run.stderr);
      expect(file);
    });
  }

  test('a file made read-only while open keeps the edits in a recovery file', async () => {
    const file = nodeFile();
    const before = fs.readFileSync(file);
    const run = await configure(file, async (win) => {
      await addPair(win, 'Mine', 'x');
      fs.chmodSync(file, 0o444);
      win.click(AT.configure);
      const deadline = Date.now() + 5000;
      while (!/read-only since it was opened/.test(win.stderr()) && Date.now() < deadline) await sleep(50);
      await sleep(300);
      win.click(AT.configure);
    });
    assert.equal(run.status, 5, run.stderr);
    const recovery = /your edits are kept in (.+?); /.exec(run.stderr);
    assert.ok(recovery, run.stderr);
    assert.deepEqual(fs.readFileSync(file), before);
    assert.deepEqual(show(recovery[1]).pairs.map((p) => p.name), ['Score', 'Mine']);
  });

  test('two runs on one file: the second does not save over the first one\'s edits unasked', async () => {
    const file = nodeFile();
    // The first run (a script, headless) saves while the window is open.
    const steps = path.join(folder, 'first.json');
    fs.writeFileSync(steps, JSON.stringify([
      { op: 'click', x: AT.flashVariable[0], y: AT.flashVariable[1] }, { op: 'type', text: 'First' },
      { op: 'click', x: AT.value[0], y: AT.value[1] }, { op: 'type', text: '1' },
      { op: 'click', x: AT.add[0], y: AT.add[1] }, { op: 'click', x: AT.configure[0], y: AT.configure[1] },
    ]));
    const run = await configure(file, async (win) => {
      await addPair(win, 'Second', '2');
      const first = spawnSync(TOLV, ['configure', file, '--headless', '--script', steps], { env, encoding: 'utf8' });
      assert.equal(first.status, 0, first.stderr);
      win.click(AT.configure);
      const deadline = Date.now() + 5000;
      while (!/changed .*since it was opened/.test(win.stderr()) && Date.now() < deadline) await sleep(50);
      await sleep(200);
      win.click(AT.cancel);
    });
    assert.equal(run.status, 3, run.stderr);
    assert.doesNotMatch(run.stderr, /saved/);
    assert.deepEqual(show(file).pairs.map((p) => p.name), ['Score', 'First']);
  });
});
