// Shared helper of the browser tests: runs the Flash player driver
// (host/flash_player/driver.mjs) headless and speaks its JSON-line
// protocol, plus the stage coordinates of the configuration movie and a few
// user-level steps (fill the movie as the node does, read it back).
//
// Environment (set by CTest): TOLV_CONFIG_SWF, TOLV_FLASH_BRIDGE,
// TOLV_TEST_ARTIFACTS (folder for screenshots).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { PNG } from 'pngjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DRIVER = path.resolve(here, '../../host/flash_player/driver.mjs');
export const MOVIE = process.env.TOLV_CONFIG_SWF ?? '';
export const BRIDGE = process.env.TOLV_FLASH_BRIDGE ?? '';
export const ARTIFACTS = process.env.TOLV_TEST_ARTIFACTS ?? path.join(here, 'artifacts');

// Why the suite cannot run here, or false (a test's skip option).
export function missingInputs() {
  for (const [what, file] of [['TOLV_CONFIG_SWF', MOVIE], ['TOLV_FLASH_BRIDGE', BRIDGE]]) {
    if (!file || !fs.existsSync(file)) return `${what} (${file || 'unset'}) is not a built movie`;
  }
  return false;
}

// Stage points (pixels, origin top left) of the movie's elements, taken
// from its layout: the middle of each element unless said otherwise.
export const AT = {
  instanceName: [300, 223],
  flashVariable: [243, 289],
  value: [243, 321],
  flashVariableDict: [39, 289],
  valueDict: [39, 321],
  add: [189, 352],
  overwrite: [285, 352],
  configure: [207, 459],
  cancel: [363, 459],
  trash: [513, 457],
  instanceNameLabel: [70, 223],
  flashVariableLabel: [100, 289],
  valueLabel: [80, 321],
  dictionaryCaption: [30, 259],
  nowhere: [100, 400],
};

// The list DaListBox at (383, 259), drawn at 167/300 of its own scale:
// 15 rows of 20 (11.13 stage pixels each) 249 wide, then a scroll bar 24
// wide with its arrows at the ends and a 30-high thumb between them.
const LIST_SCALE = 167 / 300;
const inList = (x, y) => [383 + x * LIST_SCALE, 259 + y * LIST_SCALE];
export const LIST = {
  row: (r) => inList(100, (r - 0.5) * 20),
  up: inList(261, 12),
  down: inList(261, 288),
  thumbTop: inList(261, 39),
  trackBottom: inList(261, 280),
  // The track itself, at y of the list's own 300 (arrows end at 24 and 276).
  track: (y) => inList(261, y),
};

// The mascot once it has walked in: its body, about its middle.
export const MASCOT = [152, 80];

export const WELCOME =
  'This is the Brimvale Worknode.  To add a global flash variable, enter information ' +
  'for Flash Variable and Value and then click add.  The list of current Variables is on the right.  ' +
  'To edit a variable, drag it off the list onto the Flash Variable Input Field.  To remove an item off ' +
  'the list, drag and drop it on my friend Oscar in the lower right hand corner.';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Player {
  constructor(child) {
    this.child = child;
    this.nextId = 0;
    this.pending = new Map();
    this.commands = [];        // every fscommand event, in order
    this.closed = null;        // the closed event, once it came
    this.unnumbered = [];      // answers to lines that were no request
    this.waiters = new Set();
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.onLine(line));
    child.once('exit', () => {
      for (const { reject } of this.pending.values()) reject(new Error('the driver exited'));
      this.pending.clear();
      this.notify();
    });
  }

  // A headless driver; one per test file. env: the driver's environment.
  static start(args = ['--headless'], env = process.env) {
    const child = spawn(process.execPath, [DRIVER, ...args], { stdio: ['pipe', 'pipe', 'inherit'], env });
    return new Player(child);
  }

  onLine(line) {
    const message = JSON.parse(line);
    if (message.event === 'fscommand') this.commands.push({ command: message.command, args: message.args });
    else if (message.event === 'closed') this.closed = message;
    else if (message.id === null) this.unnumbered.push(message);
    else if (this.pending.has(message.id)) {
      const { resolve, reject } = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.ok) resolve(message.result);
      else reject(new Error(message.error));
    }
    this.notify();
  }

  notify() {
    for (const waiter of this.waiters) waiter();
  }

  // One request; resolves with its result, rejects with its error.
  request(op, fields = {}) {
    const id = ++this.nextId;
    const answer = new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
    this.child.stdin.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    return answer;
  }

  // Writes a line as it stands; resolves with the answer it draws.
  async raw(line) {
    const before = this.unnumbered.length;
    this.child.stdin.write(`${line}\n`);
    await this.until(() => this.unnumbered.length > before, 'an answer');
    return this.unnumbered[before];
  }

  // Resolves once predicate() is true (checked after every message).
  async until(predicate, what, timeoutMs = 5000) {
    if (predicate()) return;
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`timed out waiting for ${what}`));
      }, timeoutMs);
      const check = () => {
        if (!predicate()) return;
        clearTimeout(timer);
        this.waiters.delete(check);
        resolve();
      };
      this.waiters.add(check);
    });
  }

  // A fresh copy of the configuration movie; the command log starts empty.
  async open(options = {}) {
    const result = await this.request('open', { movie: MOVIE, bridge: BRIDGE, headless: true, ...options });
    this.commands = [];
    return result;
  }

  set(name, value) { return this.request('set', { name, value: String(value) }); }
  get(name) { return this.request('get', { name }); }
  entry(name) { return this.request('entry', { name }); }
  click([x, y]) { return this.request('click', { x, y }); }
  press([x, y]) { return this.request('press', { x, y }); }
  release([x, y]) { return this.request('release', { x, y }); }
  move([x, y]) { return this.request('move', { x, y }); }
  drag(from, to, steps = 12) { return this.request('drag', { from, to, steps }); }
  type(text) { return this.request('type', { text }); }
  key(name) { return this.request('key', { name }); }
  wheel([x, y], dy = 100) { return this.request('wheel', { x, y, dy }); }
  wait(ms) { return this.request('wait', { ms }); }

  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, name);
    await this.request('screenshot', { path: file });
    return file;
  }

  // What the stage shows now: a screenshot saved as name, decoded.
  async pixels(name) {
    return pixelsOf(await this.screenshot(name));
  }

  // Clicks a field and types into it, as a user does.
  async fill(at, text) {
    await this.click(at);
    await this.type(text);
  }

  // What the node does at the end of Configure: the contract variables,
  // then the entry action "PopulateVars". pairs: [name, nameFlag, value, valueFlag].
  async populate(instanceName, pairs) {
    await this.set('InstanceName', instanceName);
    await this.set('NumEntries', pairs.length);
    for (const [i, [name, nameFlag, value, valueFlag]] of pairs.entries()) {
      await this.set(`CurrentVars${i}`, name);
      await this.set(`CurrentVarsFlags${i}`, nameFlag);
      await this.set(`CurrentValues${i}`, value);
      await this.set(`CurrentValuesFlags${i}`, valueFlag);
    }
    await this.entry('PopulateVars');
  }

  // What the node does on "Button"/"Configure": "PrepareVars", wait for
  // the movie's notice, read the contract variables. Flags come back as the
  // texts the movie holds ('' for a box never touched).
  async readBack() {
    const before = this.commands.length;
    await this.entry('PrepareVars');
    await this.until(() => this.commands.slice(before).some(isPrepareNotice), 'Notice/PrepareVars');
    const count = Number(await this.get('NumEntries'));
    const pairs = [];
    for (let i = 0; i < count; i += 1) {
      pairs.push([
        await this.get(`CurrentVars${i}`),
        await this.get(`CurrentVarsFlags${i}`) ?? '',
        await this.get(`CurrentValues${i}`),
        await this.get(`CurrentValuesFlags${i}`) ?? '',
      ]);
    }
    return { instanceName: await this.get('InstanceName'), count, pairs };
  }

  // The names the list holds, in list order: as many as it counts, of the
  // entries the movie keeps.
  async listNames() {
    const count = Number(await this.get('DaListBoxItemCount') ?? 0);
    const names = [];
    for (let i = 0; i < count; i += 1) names.push(await this.get(`CurrentVars${i}`));
    return names;
  }

  // The text in the mascot's balloon.
  balloon() { return this.get('MistaMouse.MrMouseSays'); }

  // Waits until the balloon shows text.
  async waitBalloon(text, what = text, timeoutMs = 3000) {
    const deadline = Date.now() + timeoutMs;
    let shown;
    while ((shown = await this.balloon()) !== text) {
      if (Date.now() > deadline) {
        throw new Error(`balloon for ${what}: expected ${JSON.stringify(text)}, shows ${JSON.stringify(shown)}`);
      }
      await sleep(30);
    }
  }

  // The texts of the list's first n visible rows.
  async rowLabels(n) {
    const labels = [];
    for (let r = 1; r <= n; r += 1) labels.push(await this.get(`DaListBox.MyListBox.Row${r}.Label`) ?? '');
    return labels;
  }

  // Waits until the mascot has walked in (help texts show only then).
  async mascotIdle(timeoutMs = 8000) {
    const deadline = Date.now() + timeoutMs;
    while ((await this.get('MistaMouse.State')) !== 'idle') {
      if (Date.now() > deadline) throw new Error('the mascot did not walk in');
      await sleep(50);
    }
  }

  async close() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      await this.request('close').catch(() => {});
    }
    await this.exited;
  }
}

// The stage in a screenshot file, decoded.
export function pixelsOf(file) {
  return new Pixels(PNG.sync.read(fs.readFileSync(file)));
}

// A decoded screenshot of the stage, one pixel per stage pixel.
export class Pixels {
  constructor(png) { this.png = png; }

  // [r, g, b] at stage pixel (x, y).
  at(x, y) {
    const i = (y * this.png.width + x) * 4;
    return [this.png.data[i], this.png.data[i + 1], this.png.data[i + 2]];
  }

  // Whether the pixel is (mostly) the dark ink of text or lines.
  dark(x, y) {
    const [r, g, b] = this.at(x, y);
    return Math.max(r, g, b) < 110;
  }

  // Columns x0..x1 of pixel row y holding dark ink.
  darkInRow(y, x0, x1) {
    let n = 0;
    for (let x = x0; x <= x1; x += 1) if (this.dark(x, y)) n += 1;
    return n;
  }
}

export function isPrepareNotice({ command, args }) {
  return command === 'Notice' && args === 'PrepareVars';
}
