#!/usr/bin/env node
// The Flash player driver: plays a movie in Chromium through the Ruffle
// web player and speaks one JSON message per line on stdin/stdout.
//
//   request   {"id": 1, "op": "get", "name": "NumEntries"}
//   response  {"id": 1, "ok": true, "result": "3"}   or {"id": 1, "ok": false, "error": "..."}
//   events    {"event": "fscommand", "command": "Button", "args": "Configure"}
//             {"event": "trace", "text": "..."}            (only when opened with trace)
//             {"event": "closed", "reason": "window closed"}
//
// A request with "quiet": true is answered only when it fails (its client
// learns that it went well from the answer of a later request).
//
// Requests are run one after another in the order they arrive, and answered
// in that order (sets that arrive together, and the request after them, in
// one page call); events are written as soon as they happen, so an
// FSCommand sent by an entry action's script is on stdout before that
// entry's response, which then carries every root variable as the entry
// left them ({"variables": "name=value&..."}, as getAll answers; else null).
// stdout carries nothing but protocol lines; diagnostics go to stderr. When
// stdin ends, the window is closed or the browser dies, the driver closes
// the browser and exits.
//
// Movies are played through a small version-8 bridge movie that registers
// ExternalInterface callbacks on the player element (tolvSet, tolvSetMany,
// tolvGet, tolvGetAll, tolvEntry, tolvEntryNow, tolvState, tolvLoad),
// announces itself with FSCommand TolvBridge/Ready and then loads the movie
// into _level0 (at once when the page names it, else when told to). The
// page starts the player itself as it loads, so that the player comes up
// while the browser is still being connected to: the driver starts the
// browser before it loads the automation library, which then connects
// through the browser's debugging pipe. What can be kept from one run to
// the next (the browser's profile with the web player and its compiled
// code, the library's compiled code) is kept in a private cache folder.

import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import vm from 'node:vm';
import { createRequire } from 'node:module';
import zlib from 'node:zlib';

const STAGE = { width: 550, height: 500 };
const BRIDGE_COMMAND = 'TolvBridge';
const ENTRY_LABEL = 'ExternalEntryFrame';
// Separates the names and values of a batch of sets that cannot go as a
// form (a name with a dot, a text that cannot be encoded) in the one text
// that crosses into the player; a batch that holds it is sent pair by pair.
const SEPARATOR = '\0';
const READY_TIMEOUT_MS = 30000;
const LOAD_TIMEOUT_MS = 30000;
const ENTRY_TIMEOUT_MS = 5000;
const POLL_MS = 10;
const MOVIE_POLL_MS = 2;  // within the page: a look costs next to nothing
const SET_BATCH = 50000;  // sets run in one page call at most
const SET_PAUSE_MS = 3;    // a pause in the input that ends a batch of sets
// The player's frames wait while an exchange with the movie goes on (see
// the page): until this long after its last call, at most the limit on end.
const FRAME_HOLD_MS = 40;
const FRAME_HOLD_LIMIT_MS = 250;
// Pairs of the text the player's exchange code is warmed up on (see the page).
const WARM_UP_PAIRS = 300;
// Requests that only move data into or out of the movie: run together.
const EXCHANGE_OPS = ['set', 'get', 'getAll', 'entry'];
// Where the window waits, out of sight, until its movie is ready to use.
const OFF_SCREEN = -32000;
// The name the player's page is served under, whatever port the server
// has: the browser's caches (the web player and its compiled code) are
// kept per origin, so a fixed one finds them again on the next run.
const PLAYER_HOST = 'tolv-player.localhost';

const USAGE = `usage: node driver.mjs [--headless | --headed] [--help]

Plays Flash movies in Chromium (Ruffle) and answers JSON requests, one per
line on stdin, with one JSON line each on stdout.

  --headless   never show a window (default when $DISPLAY is not set)
  --headed     show a window even when open asks for headless

Environment: TOLV_CHROMIUM (browser program; default: chromium on PATH),
TOLV_RUFFLE_DIR (folder holding ruffle.js), TOLV_PLAYER_CACHE (the private
folder kept between runs for the browser's profile and caches; default
$XDG_CACHE_HOME/tolv or ~/.cache/tolv; "off": a fresh profile every run), TOLV_PLAYER_RENDERER
(webgl | canvas, default canvas), TOLV_PLAYER_DEBUG=1 (trace and the time of each call into the page to stderr).

Operations: open {movie, bridge, headless?, trace?, title?}, blank {headless?, start?} (the browser
on a blank page, for comparison; start "direct": started as a movie's browser is), prepare {headless?, bridge?} (start the browser, and the bridge movie, before
open), state, set {name, value},
sets {pairs: [name, value, ...]} (a set of the ids id, id + 1, ... for each pair), get {name},
getAll (every root variable as one form-encoded text, name=value&...), entry {name} (answers
{variables} as getAll does when the entry sent commands), click {x, y},
move {x, y}, press {x?, y?},
release {x?, y?}, drag {from: [x, y], to: [x, y], steps?, stepDelay?},
wheel {x?, y?, dy?}, type {text}, key {name}, wait {ms}, screenshot {path}, close.
`;

const DEBUG = Boolean(process.env.TOLV_PLAYER_DEBUG);
const log = (...parts) => process.stderr.write(`flash player: ${parts.join(' ')}\n`);
// Nothing but protocol lines may reach stdout.
console.log = console.info = console.warn = (...a) => log(...a.map(String));

function send(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

// ---------------------------------------------------------------------------
// Locating the browser and the web player.

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (fs.statSync(candidate).isFile()) return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function findChromium() {
  if (process.env.TOLV_CHROMIUM) return process.env.TOLV_CHROMIUM;
  return findOnPath(['chromium', 'chromium-browser']);
}

function findRuffleDir() {
  if (process.env.TOLV_RUFFLE_DIR) return process.env.TOLV_RUFFLE_DIR;
  const require = createRequire(import.meta.url);
  return path.dirname(require.resolve('@ruffle-rs/ruffle/package.json'));
}

// The version of the web player in dir, as a short name: a digest of the
// names, sizes and times of its files.
function ruffleKey(dir) {
  const hash = crypto.createHash('sha256');
  for (const name of fs.readdirSync(dir).sort()) {
    try {
      const stat = fs.statSync(path.join(dir, name));
      if (stat.isFile()) hash.update(`${name}:${stat.size}:${stat.mtimeMs}\n`);
    } catch {
      // gone meanwhile
    }
  }
  return hash.digest('hex').slice(0, 16);
}

// ---------------------------------------------------------------------------
// The folder kept from one run to the next: the browser's profile, where
// it keeps the web player it fetched and the code it compiled from it, so
// that the next run compiles next to nothing. One run uses it at a time
// (the lock beside it); another run meanwhile, or a folder that is not
// safely ours, gets a fresh profile of its own as before.

// The cache folder (created private), or null when there is none to use.
function cacheFolder() {
  const chosen = process.env.TOLV_PLAYER_CACHE;
  if (chosen === 'off') return null;
  let folder = chosen;
  if (!folder) {
    const xdg = process.env.XDG_CACHE_HOME;
    let base = xdg && path.isAbsolute(xdg) ? xdg : null;
    if (!base) {
      const home = os.homedir();
      if (!home || !path.isAbsolute(home)) return null;
      base = path.join(home, '.cache');
    }
    folder = path.join(base, 'tolv');
  }
  try {
    return privateFolder(path.resolve(folder));
  } catch (error) {
    log(`not keeping the player between runs: ${error.message}`);
    return null;
  }
}

// folder, made if missing; refused unless it is a real folder of this
// user that nobody else can read, write or enter.
function privateFolder(folder) {
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  let stat = fs.lstatSync(folder);
  const uid = process.getuid?.();
  if (!stat.isDirectory()) throw new Error(`${folder} is not a folder`);
  if (uid !== undefined && stat.uid !== uid) throw new Error(`${folder} belongs to another user`);
  if ((stat.mode & 0o077) !== 0) {
    fs.chmodSync(folder, 0o700);
    stat = fs.lstatSync(folder);
    if ((stat.mode & 0o077) !== 0) throw new Error(`${folder} is open to other users`);
  }
  return folder;
}

// When the process pid started (in clock ticks since boot), or null.
function processStart(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] ?? null;
  } catch {
    return null;
  }
}

// Whether the holder a lock file names ("pid start") still runs.
function holderRuns(text) {
  const [pidText, start] = text.trim().split(' ');
  const pid = Number(pidText);
  if (!Number.isSafeInteger(pid) || pid <= 0) return false;
  const now = processStart(pid);
  if (now !== null) return start === undefined || start === 'null' || now === start;
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// Takes the lock file for this process: {file, text}, or null while a
// running process holds it. A lock left by a process that ended is taken
// over.
function takeLock(file) {
  const text = `${process.pid} ${processStart(process.pid)}\n`;
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const own = `${file}.${process.pid}.${crypto.randomBytes(6).toString('hex')}`;
    try {
      fs.writeFileSync(own, text, { mode: 0o600, flag: 'wx' });
      fs.linkSync(own, file);  // fails if it exists: one holder at a time
      return { file, text };
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    } finally {
      fs.rmSync(own, { force: true });
    }
    let holder;
    try {
      holder = fs.readFileSync(file, 'utf8');
    } catch {
      continue;  // just let go
    }
    if (holderRuns(holder)) return null;
    try {
      if (fs.readFileSync(file, 'utf8') === holder) fs.unlinkSync(file);
    } catch {
      // taken over by another run meanwhile
    }
  }
  return null;
}

function releaseLock(lock) {
  try {
    if (fs.readFileSync(lock.file, 'utf8') === lock.text) fs.unlinkSync(lock.file);
  } catch {
    // already gone
  }
}

// ---------------------------------------------------------------------------
// The local web server: the page, the web player and the two movies. Only
// the files registered for the current open are served.

const RENDERER = process.env.TOLV_PLAYER_RENDERER === 'webgl' ? 'webgl' : 'canvas';
const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Flash movie</title>
<style>
html, body { margin: 0; padding: 0; overflow: hidden; background: #ffffff; }
#stage { position: absolute; left: 0; top: 0; width: ${STAGE.width}px; height: ${STAGE.height}px; }
#stage > * { display: block; width: ${STAGE.width}px; height: ${STAGE.height}px; }
</style>
<script>
// The web player compiles its wasm from a copy it streams through a
// progress counter of its own (for a loading bar this page never shows).
// A copy has no place in the browser's cache, so its compiled code is
// never kept for the next run. Seeing no stream controller, the player
// compiles the response itself; the controller is back as it does.
(() => {
  const name = 'ReadableStreamDefaultController';
  const controller = Object.getOwnPropertyDescriptor(window, name);
  const compile = WebAssembly.instantiateStreaming;
  if (!controller || typeof compile !== 'function') return;
  delete window[name];
  window.tolvRestoreStreams = () => {
    if (!Object.getOwnPropertyDescriptor(window, name)) Object.defineProperty(window, name, controller);
    if (WebAssembly.instantiateStreaming !== compile) WebAssembly.instantiateStreaming = compile;
  };
  WebAssembly.instantiateStreaming = function (...args) {
    window.tolvRestoreStreams();
    return compile.apply(this, args);
  };
})();
window.RufflePlayer = window.RufflePlayer || {};
// The player draws device text from glyphs rasterised once at a large size
// and shrinks them for small text without mipmaps: at one device pixel per
// stage pixel, the thin stems of small scaled text (i, l, T) fall between
// the samples and vanish. Drawn at two device pixels or more and scaled
// down by the page, every stroke keeps its place.
(() => {
  const ratio = Math.max(2, window.devicePixelRatio || 1);
  Object.defineProperty(window, 'devicePixelRatio', { get: () => ratio, configurable: true });
})();
// A client's exchange with the movie is a few calls into the page in quick
// succession (a fill and its entry action, the read-back after it). A call
// that arrives while the player draws a frame waits for the frame; frames
// drawn after a fill cost the most (new rows, new glyphs). So the player's
// frames wait while an exchange goes on: until ${FRAME_HOLD_MS} ms after
// its last call, and never longer than ${FRAME_HOLD_LIMIT_MS} ms on end.
// The movie's time runs on meanwhile; its next frame catches up.
(() => {
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  let holdUntil = 0;
  let heldSince = null;
  let nextId = 1;
  const pending = new Map();  // our id -> the browser's id of its current request
  window.tolvHoldFrames = () => { holdUntil = performance.now() + ${FRAME_HOLD_MS}; };
  window.requestAnimationFrame = (callback) => {
    const id = nextId++;
    const run = (time) => {
      const now = performance.now();
      if (now < holdUntil && (heldSince === null || now - heldSince < ${FRAME_HOLD_LIMIT_MS})) {
        if (heldSince === null) heldSince = now;
        pending.set(id, request(run));
        return;
      }
      heldSince = null;
      pending.delete(id);
      callback(time);
    };
    pending.set(id, request(run));
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    if (!pending.has(id)) return;
    cancel(pending.get(id));
    pending.delete(id);
  };
})();
// The player colours each glyph of device text by drawing it from its glyph
// atlas through an SVG colour-matrix filter (url(#id) as the canvas's
// filter), one draw per glyph. The browser runs a filter pass for each of
// them: about a tenth of a second a frame for the movie's balloon, and the
// page answers nothing meanwhile. A colour matrix works on each pixel alone,
// so it is applied once to the glyph's pixels and the coloured copy is drawn
// without a filter: the same picture for a small part of the cost. Anything
// else (another filter, a source or region that is not a whole-pixel part of
// a 2D canvas) is drawn through the real filter as before.
(() => {
  const P = window.CanvasRenderingContext2D?.prototype;
  const filterProperty = P && Object.getOwnPropertyDescriptor(P, 'filter');
  if (!filterProperty?.set || !filterProperty.get) return;
  const realSet = filterProperty.set;
  const realGet = filterProperty.get;
  const URL_FILTER = /^url\\(\\s*['"]?#([^'"()\\s]+)['"]?\\s*\\)$/;
  const STATE = Symbol('tolvFilter');
  const state = (context) => context[STATE] ?? (context[STATE] = { pending: null, id: null, saved: [] });
  // The filter held back, now given to the context for a draw that needs it.
  const materialize = (context) => {
    const s = context[STATE];
    if (!s || s.pending === null) return;
    const text = s.pending;
    s.pending = null;
    realSet.call(context, text);
  };
  Object.defineProperty(P, 'filter', {
    configurable: true,
    enumerable: filterProperty.enumerable,
    get() {
      const s = this[STATE];
      return s && s.pending !== null ? s.pending : realGet.call(this);
    },
    set(value) {
      const s = state(this);
      const text = String(value);
      const match = URL_FILTER.exec(text);
      if (!match) {
        s.pending = null;
        realSet.call(this, value);
        return;
      }
      // Held: while a filter is held, the context's own filter is none.
      if (s.pending === null && realGet.call(this) !== 'none') realSet.call(this, 'none');
      s.pending = text;
      s.id = match[1];
    },
  });
  const parsed = new Map();  // values text -> 20 numbers, or null
  const numbers = (text) => {
    if (parsed.has(text)) return parsed.get(text);
    const list = text.trim().split(/[\\s,]+/).map(Number);
    const matrix = list.length === 20 && list.every(Number.isFinite) ? list : null;
    if (parsed.size > 1000) parsed.clear();
    parsed.set(text, matrix);
    return matrix;
  };
  // The 4x5 matrix of a filter that is one sRGB colour matrix on the
  // drawing and leaves transparent pixels transparent; else null.
  const matrixOf = (canvas, id) => {
    const root = canvas?.getRootNode?.();
    const filter = root && typeof root.getElementById === 'function' ? root.getElementById(id)
      : document.getElementById(id);
    if (!filter || filter.localName !== 'filter' || filter.childElementCount !== 1) return null;
    const primitive = filter.firstElementChild;
    if (primitive.localName !== 'feColorMatrix' || (primitive.getAttribute('type') ?? 'matrix') !== 'matrix') return null;
    if (filter.getAttribute('color-interpolation-filters') !== 'sRGB') return null;
    const own = primitive.getAttribute('color-interpolation-filters');
    if (own !== null && own !== 'sRGB') return null;
    const input = primitive.getAttribute('in');
    if (input !== null && input !== 'SourceGraphic') return null;
    const matrix = numbers(primitive.getAttribute('values') ?? '');
    return matrix && matrix[19] <= 0 ? matrix : null;
  };
  // source canvas -> Map(region and matrix -> {copy, original, sx, sy, sw, sh}),
  // original being the region's own pixels, one 32-bit word each.
  const tinted = new WeakMap();
  const copyOf = (source, sx, sy, sw, sh, matrix) => {
    let copies = tinted.get(source);
    if (!copies) {
      if (source.getContext('2d') === null) return null;
      copies = new Map();
      tinted.set(source, copies);
    }
    const key = [sx, sy, sw, sh, ...matrix].join(' ');
    const known = copies.get(key);
    if (known) return known.copy;
    const pixels = source.getContext('2d').getImageData(sx, sy, sw, sh);
    const d = pixels.data;
    const original = new Uint32Array(d.buffer.slice(0));
    const m = matrix;
    const clamp = (v) => (v <= 0 ? 0 : v >= 1 ? 255 : Math.round(v * 255));
    for (let i = 0; i < d.length; i += 4) {
      const r = d[i] / 255;
      const g = d[i + 1] / 255;
      const b = d[i + 2] / 255;
      const a = d[i + 3] / 255;
      d[i] = clamp(m[0] * r + m[1] * g + m[2] * b + m[3] * a + m[4]);
      d[i + 1] = clamp(m[5] * r + m[6] * g + m[7] * b + m[8] * a + m[9]);
      d[i + 2] = clamp(m[10] * r + m[11] * g + m[12] * b + m[13] * a + m[14]);
      d[i + 3] = clamp(m[15] * r + m[16] * g + m[17] * b + m[18] * a + m[19]);
    }
    const copy = document.createElement('canvas');
    copy.width = sw;
    copy.height = sh;
    copy.getContext('2d').putImageData(pixels, 0, 0);
    if (copies.size > 4096) copies.clear();
    copies.set(key, { copy, original, sx, sy, sw, sh });
    return copy;
  };
  // The player writes its whole atlas again whenever it adds glyphs: the
  // copies of regions whose pixels stay as they were are kept.
  const keepUnchanged = (copies, image, dx, dy) => {
    const words = new Uint32Array(image.data.buffer, image.data.byteOffset, image.width * image.height);
    for (const [key, entry] of copies) {
      const x = entry.sx - dx;
      const y = entry.sy - dy;
      if (x >= image.width || y >= image.height || x + entry.sw <= 0 || y + entry.sh <= 0) continue;
      let same = x >= 0 && y >= 0 && x + entry.sw <= image.width && y + entry.sh <= image.height;
      for (let row = 0; same && row < entry.sh; row += 1) {
        const at = (y + row) * image.width + x;
        const from = row * entry.sw;
        for (let i = 0; i < entry.sw; i += 1) {
          if (words[at + i] !== entry.original[from + i]) {
            same = false;
            break;
          }
        }
      }
      if (!same) copies.delete(key);
    }
  };
  const drawImage = P.drawImage;
  // A source that is drawn into again loses its coloured copies.
  const touched = (context) => {
    const canvas = context.canvas;
    if (canvas && tinted.has(canvas)) tinted.delete(canvas);
  };
  P.drawImage = function (source, ...rest) {
    touched(this);
    const s = this[STATE];
    if (s && s.pending !== null) {
      const isCanvas = source instanceof HTMLCanvasElement ||
        (typeof OffscreenCanvas === 'function' && source instanceof OffscreenCanvas);
      const [sx, sy, sw, sh] = rest;
      const matrix = isCanvas && rest.length === 8 && [sx, sy, sw, sh].every(Number.isInteger) && sw > 0 && sh > 0 &&
        sx >= 0 && sy >= 0 && sx + sw <= source.width && sy + sh <= source.height ? matrixOf(this.canvas, s.id) : null;
      const copy = matrix && copyOf(source, sx, sy, sw, sh, matrix);
      if (copy) return drawImage.call(this, copy, 0, 0, sw, sh, rest[4], rest[5], rest[6], rest[7]);
      materialize(this);
    }
    return drawImage.call(this, source, ...rest);
  };
  const putImageData = P.putImageData;
  P.putImageData = function (image, dx, dy, ...dirty) {
    const copies = this.canvas && tinted.get(this.canvas);
    if (copies) {
      if (dirty.length === 0 && Number.isInteger(dx) && Number.isInteger(dy) && image?.data) {
        keepUnchanged(copies, image, dx, dy);
      } else {
        tinted.delete(this.canvas);
      }
    }
    return putImageData.call(this, image, dx, dy, ...dirty);
  };
  for (const name of ['clearRect', 'fillRect', 'strokeRect', 'fill', 'stroke', 'fillText', 'strokeText',
    'drawFocusIfNeeded']) {
    const real = P[name];
    if (typeof real !== 'function') continue;
    P[name] = function (...args) {
      touched(this);
      materialize(this);
      return real.apply(this, args);
    };
  }
  const save = P.save;
  const restore = P.restore;
  const reset = P.reset;
  P.save = function () {
    const s = state(this);
    s.saved.push([s.pending, s.id]);
    return save.call(this);
  };
  P.restore = function () {
    const s = state(this);
    const result = restore.call(this);
    if (s.saved.length > 0) [s.pending, s.id] = s.saved.pop();
    return result;
  };
  if (typeof reset === 'function') {
    P.reset = function () {
      touched(this);
      const s = state(this);
      s.pending = null;
      s.saved.length = 0;
      return reset.call(this);
    };
  }
  // A resized canvas is cleared.
  for (const Canvas of [window.HTMLCanvasElement, window.OffscreenCanvas]) {
    for (const name of ['width', 'height']) {
      const property = Canvas && Object.getOwnPropertyDescriptor(Canvas.prototype, name);
      if (!property?.set) continue;
      Object.defineProperty(Canvas.prototype, name, {
        configurable: true,
        enumerable: property.enumerable,
        get: property.get,
        set(value) {
          tinted.delete(this);
          property.set.call(this, value);
        },
      });
    }
  }
})();
// Tab belongs to the movie, as in a stand-alone player: the page must not
// move the keyboard focus off the player element.
window.addEventListener('keydown', (event) => { if (event.key === 'Tab') event.preventDefault(); }, true);
// The page is a dialog, not a document: the browser's own keys that would
// reload it, leave it or open its address, history, find, print or source
// do nothing here. The movie still receives them.
window.addEventListener('keydown', (event) => {
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const ctrl = event.ctrlKey || event.metaKey;
  const blocked = ['F5', 'F6', 'F3', 'F7', 'F12', 'BrowserBack', 'BrowserForward', 'BrowserRefresh', 'BrowserHome',
    'BrowserSearch', 'BrowserFavorites'].includes(event.key) ||
    (ctrl && ['r', 'l', 'k', 'e', 'f', 'g', 'h', 'j', 'o', 'p', 's', 'u', 'd', 'n', 't', '[', ']', '+', '-', '=', '0'].includes(key)) ||
    (ctrl && event.shiftKey && ['i', 'j', 'c', 'b', 'o', 'delete', 'Delete'].includes(key)) ||
    (event.altKey && !ctrl && ['ArrowLeft', 'ArrowRight', 'Home', 'd'].includes(key));
  if (blocked) event.preventDefault();
  // Ctrl with a character is a command, never text, but the player would
  // type the character into the focused field: only the player's own
  // editing commands (select all, copy, cut, paste) reach it.
  if (ctrl && !event.altKey && [...event.key].length === 1 && !['a', 'c', 'v', 'x'].includes(key)) {
    event.stopImmediatePropagation();
  }
  // Ctrl+W closes the window as a dialog's close does; the player would
  // otherwise take the key for itself.
  if (ctrl && !event.shiftKey && !event.altKey && key === 'w' && window.tolvCloseWindow) {
    event.preventDefault();
    event.stopImmediatePropagation();
    window.tolvCloseWindow();
  }
}, true);
window.addEventListener('contextmenu', (event) => event.preventDefault(), true);
// Esc pressed while a composition is open belongs to the input method: it
// ends the composition as the method chooses, never the dialog. A method
// that takes the press may hand it on afterwards (the same press again,
// no longer composing, before its release): that copy is held back too.
(() => {
  let taken = false;  // the input method took the Esc being pressed
  window.addEventListener('keydown', (event) => {
    if (event.code !== 'Escape' && event.key !== 'Escape') return;
    if (event.isComposing || event.keyCode === 229 || event.key === 'Process') {
      taken = true;
    } else if (!taken) {
      return;
    }
    event.stopImmediatePropagation();
    event.preventDefault();
  }, true);
  window.addEventListener('keyup', (event) => { if (event.code === 'Escape') taken = false; }, true);
})();
// Text reaches the movie as the character the keyboard produced. The
// player takes a key's text from keydown's key, which is the unshifted,
// uncomposed key: a dead key and its letter arrive as two wrong characters,
// and keys whose layout the browser has not caught up with (another
// layout, keys remapped on the fly) as the wrong one or none. keypress
// carries the character the system composed; it is handed to the player
// as a keydown of its own. keydowns that make no text (Tab, arrows,
// Backspace, shortcuts) go to the player as they are.
(() => {
  let lastCode = '';
  let highSurrogate = null;
  const player = () => document.getElementById('player');
  const forward = (text, code) => {
    const target = player();
    if (!target) return;
    for (const key of text) {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true, composed: true }));
    }
  };
  const makesText = (event) => !event.ctrlKey && !event.metaKey &&
    (event.key.length === 1 || [...event.key].length === 1 || ['Dead', 'Process', 'Unidentified'].includes(event.key));
  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || !makesText(event)) return;  // ours, or no text
    lastCode = event.code;
    // Not for the player: its text follows in keypress (or composition).
    event.stopImmediatePropagation();
  }, true);
  window.addEventListener('keypress', (event) => {
    const unit = event.charCode;
    if (!event.isTrusted || !unit || unit < 32 || event.ctrlKey || event.metaKey) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    if (unit >= 0xd800 && unit <= 0xdbff) {
      highSurrogate = unit;
      return;
    }
    let text = String.fromCharCode(unit);
    if (highSurrogate !== null && unit >= 0xdc00 && unit <= 0xdfff) text = String.fromCharCode(highSurrogate, unit);
    highSurrogate = null;
    forward(text, lastCode);
  }, true);
  // The player's keyboard field (focused inside its element) hands each
  // input event's text to the movie and empties itself, which would end a
  // dead key's or an input method's composition after its first step:
  // composing input stays away from it, and the composed text is handed
  // over once, when the composition ends.
  window.addEventListener('input', (event) => {
    if (event.isComposing) event.stopImmediatePropagation();
  }, true);
  // What is being composed shows in the movie's field as it is composed:
  // typed there provisionally, and erased again whenever it changes and
  // once the composition ends, before the composed text is handed over.
  let shown = 0;  // characters of the composition now in the field
  const erase = () => {
    const target = player();
    for (; shown > 0; shown -= 1) {
      for (const type of ['keydown', 'keyup']) {
        target?.dispatchEvent(new KeyboardEvent(type, { key: 'Backspace', code: 'Backspace', bubbles: true,
          cancelable: true, composed: true }));
      }
    }
  };
  window.addEventListener('compositionupdate', (event) => {
    erase();
    if (!event.data) return;
    forward(event.data, '');
    shown = [...event.data].length;
  }, true);
  window.addEventListener('compositionend', (event) => {
    erase();
    const field = event.composedPath()[0];
    if (field && 'value' in field) field.value = '';
    if (event.data) forward(event.data, '');
  }, true);
})();
// Dragging a file or a link onto the window would navigate away from it.
for (const name of ['dragover', 'drop']) window.addEventListener(name, (event) => event.preventDefault(), true);
// The wheel: Ctrl+wheel would zoom the page. A version-5 movie hears
// nothing of the wheel, so the notches turned over the stage are counted
// in its root variable TolvWheel (a running total, down positive) for the
// movie to take up; the page itself never scrolls.
(() => {
  let notches = 0;
  window.addEventListener('wheel', (event) => {
    event.preventDefault();
    if (event.ctrlKey || !event.deltaY) return;
    const player = document.getElementById('player');
    if (!player || typeof player.tolvSet !== 'function') return;
    const lines = event.deltaMode === 0 ? event.deltaY / 100 : event.deltaMode === 1 ? event.deltaY / 3 : event.deltaY * 5;
    notches += Math.sign(lines) * Math.max(1, Math.round(Math.abs(lines)));
    try {
      player.tolvSet('TolvWheel', String(notches));
    } catch {
      // the movie is not up yet
    }
  }, { capture: true, passive: false });
})();
</script>
<script src="/ruffle/RUFFLE_KEY/ruffle.js"></script>
</head><body><div id="stage"></div>
<script>
// The player starts with the page: the bridge named in the page's address
// (?bridge=URL, and ?movie=URL when the movie is known) loads at once, while
// the driver may still be connecting to the browser. tolvBridgeAnnounced is
// true once the bridge has announced itself. A bridge started without its
// movie is given it by tolvLoadMovie(url, fonts), which the driver may call
// before the bridge is up: the movie then loads as soon as it is. fonts (and
// ?fonts=JSON) name the device fonts of the movie, [{name, bold, italic}].
(() => {
  const query = new URLSearchParams(location.search);
  // Paths on this page's own origin, as absolute addresses.
  const absolute = (url) => (url ? new URL(url, location.href).href : url);
  const bridgeUrl = absolute(query.get('bridge'));
  const movieUrl = absolute(query.get('movie'));
  window.tolvBridgeAnnounced = false;
  let movieToLoad = null;
  let movieFonts = [];
  try {
    movieFonts = movieUrl ? JSON.parse(query.get('fonts') ?? '[]') : [];
  } catch {
    // none warmed up
  }
  const warmUp = (form, fonts) => {
    try {
      document.getElementById('player').tolvWarmUp?.(form, fonts);
    } catch {
      // an older bridge: nothing to warm up
    }
  };
  // While the movie loads, the player lays out a line of text in each of
  // its device fonts (so that the fill's rows find their glyphs measured and
  // the layout code ready)...
  const loadMovie = () => {
    const url = movieToLoad;
    movieToLoad = null;
    if (url === null) return;
    document.getElementById('player').tolvLoad(url);
    warmUp('', movieFonts);
  };
  // ...and runs the code of a fill and its read-back once on a text of its
  // own (names and values as a node's), so that the client's first exchange
  // does not wait for the player's first use of that code and the first
  // growth of its memory.
  const warmUpExchange = () => {
    const pairs = [];
    for (let i = 0; i < ${WARM_UP_PAIRS}; i += 1) {
      pairs.push(\`WarmUpName\${i}=warm.up.name\${i}\`, \`WarmUpNameFlag\${i}=0\`,
        \`WarmUpValue\${i}=a+warm-up+value+\${i}\`, \`WarmUpValueFlag\${i}=0\`);
    }
    warmUp(pairs.join('&'), []);
  };
  // Whether the bridge is up (and so the movie on its way).
  window.tolvLoadMovie = (url, fonts) => {
    if (movieToLoad === null && !window.tolvMovieRequested) {
      window.tolvMovieRequested = true;
      movieToLoad = url;
      movieFonts = Array.isArray(fonts) ? fonts : [];
      if (window.tolvBridgeAnnounced) loadMovie();
    }
    return window.tolvBridgeAnnounced;
  };
  // Commands that come before the driver has installed its callback.
  window.tolvEarlyCommands = [];
  if (!bridgeUrl) return;
  const ruffle = window.RufflePlayer.newest();
  const player = ruffle.createPlayer();
  player.id = 'player';
  player.style.width = '${STAGE.width}px';
  player.style.height = '${STAGE.height}px';
  document.getElementById('stage').appendChild(player);
  // Commands sent while the driver's own call into the page runs are held
  // and answered with that call, so that they reach the client before its
  // answer without another round trip.
  player.onFSCommand = (command, args) => {
    const pair = [String(command), args == null ? '' : String(args)];
    if (pair[0] === '${BRIDGE_COMMAND}') {
      if (pair[1] === 'Ready') {
        window.tolvBridgeAnnounced = true;
        // Not from within the player's own call.
        setTimeout(() => {
          if (movieToLoad !== null) {
            loadMovie();
          } else if (movieUrl) {
            warmUp('', movieFonts);  // the bridge loads it itself
          }
          warmUpExchange();
        }, 0);
      }
    } else if (window.tolvHeldCommands) {
      window.tolvHeldCommands.push(pair);
    } else if (typeof window.tolvFsCommand === 'function') {
      window.tolvFsCommand(...pair);
    } else {
      window.tolvEarlyCommands.push(pair);
    }
    return true;
  };
  player.ruffle(1).traceObserver = (text) => window.tolvTrace?.(text);
  Promise.resolve(player.ruffle(1).load({
    url: bridgeUrl,
    parameters: movieUrl ? { movie: movieUrl } : {},
    allowScriptAccess: true,
    autoplay: 'on',
    splashScreen: false,
    unmuteOverlay: 'hidden',
    letterbox: 'off',
    preferredRenderer: '${RENDERER}',
    contextMenu: 'off',
    showSwfDownload: false,
    warnOnUnsupportedContent: false,
    openUrlMode: 'deny',
    allowNetworking: 'all',
    logLevel: 'error',
    // Device text drawn by the browser: every script and emoji that the
    // system's fonts cover, where the player's built-in font has Latin
    // letters only.
    deviceFontRenderer: 'canvas',
  })).catch(() => {}).finally(() => window.tolvRestoreStreams?.());
})();
</script>
</body></html>
`;

const CONTENT_TYPES = {
  '.js': 'text/javascript',
  '.wasm': 'application/wasm',
  '.swf': 'application/x-shockwave-flash',
  '.map': 'application/json',
  '.html': 'text/html; charset=utf-8',
};

class MovieServer {
  constructor(ruffleDir) {
    this.ruffleDir = ruffleDir;
    this.movies = new Map();  // url path -> file path
    this.generation = 0;
    this.server = http.createServer((req, res) => this.serve(req, res));
    // The web player's files are served under a name of their version, so
    // that a cache kept from an earlier run never answers for another one.
    this.ruffleKey = ruffleKey(ruffleDir);
    this.page = PAGE.replace('RUFFLE_KEY', this.ruffleKey);
  }

  async start() {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    this.local = `http://127.0.0.1:${this.port}`;
    this.base = this.local;
  }

  // Serves under origin (the local address, or PLAYER_HOST mapped to it by
  // the browser) from now on.
  useOrigin(origin) {
    this.base = origin;
  }

  // Serves the bridge (and the movie, when given) under fresh names, so
  // that no cache answers for a movie that has changed on disk since the
  // last open.
  publish(bridgePath, moviePath = null) {
    this.generation += 1;
    this.movies.clear();
    const bridgeUrl = `/m/${this.generation}/bridge/${encodeURIComponent(path.basename(bridgePath))}`;
    this.movies.set(bridgeUrl, bridgePath);
    return { bridgeUrl, movieUrl: moviePath === null ? null : this.addMovie(moviePath) };
  }

  // The movie for the bridge published last.
  addMovie(moviePath) {
    const movieUrl = `/m/${this.generation}/movie/${encodeURIComponent(path.basename(moviePath))}`;
    this.movies.set(movieUrl, moviePath);
    return movieUrl;
  }

  // The player's page, starting the bridge (and its movie) as it loads.
  pagePath({ bridgeUrl, movieUrl }, fonts = []) {
    const query = new URLSearchParams({ bridge: bridgeUrl });
    if (movieUrl) query.set('movie', movieUrl);
    if (movieUrl && fonts.length > 0) query.set('fonts', JSON.stringify(fonts));
    return `/?${query}`;
  }

  serve(req, res) {
    const url = new URL(req.url, this.base);
    let file = null;
    if (url.pathname === '/blank') {
      res.writeHead(200, { 'Content-Type': CONTENT_TYPES['.html'], 'Cache-Control': 'no-store' });
      res.end('<!doctype html><html><head><meta charset="utf-8"><title>blank</title></head><body></body></html>');
      return;
    }
    if (url.pathname === '/' || url.pathname === '/index.html') {
      res.writeHead(200, { 'Content-Type': CONTENT_TYPES['.html'], 'Cache-Control': 'no-store' });
      res.end(this.page);
      return;
    }
    const rufflePrefix = `/ruffle/${this.ruffleKey}/`;
    if (url.pathname.startsWith(rufflePrefix) && !url.pathname.slice(rufflePrefix.length).includes('/')) {
      const name = path.basename(decodeURIComponent(url.pathname));
      file = path.join(this.ruffleDir, name);
    } else if (this.movies.has(url.pathname)) {
      file = this.movies.get(url.pathname);
    }
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, {
        'Content-Type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': url.pathname.startsWith('/ruffle/') ? 'max-age=31536000, immutable' : 'no-store',
      });
      res.end(data);
    });
  }

  close() {
    this.server.close();
    this.server.closeAllConnections?.();
  }
}

// The browser with its own sandbox wherever that can run: without it the
// browser loses that protection and says so in a bar over a window's
// movie. It cannot run as root, and needs user namespaces; where it does
// not start, the browser runs without it, as it must for root.
async function sandboxed(start) {
  if (process.getuid?.() === 0) return start(false);
  try {
    return await start(true);
  } catch (error) {
    log(`the browser's sandbox did not start (${String(error.message).split('\n')[0]}); running without it`);
    return start(false);
  }
}

// keepCode: the library's compiled code is taken from the cache folder
// (and kept there for the next run: saveLibraryCode).
async function importPlaywright({ keepCode = false } = {}) {
  const folder = keepCode ? cacheFolder() : null;
  const restore = folder ? compileLibraryFromCache(path.join(folder, 'library-code')) : null;
  try {
    return await import('playwright-core');
  } catch (error) {
    throw new Error(`playwright-core is missing (run npm ci at the repository root): ${error.message}`);
  } finally {
    restore?.();
  }
}

// The automation library is 6 MB of script in two files, and compiling
// them cost about half a second of every start. Their compiled code is kept
// in folder under a name of the file's contents and this Node, and handed
// back to the compiler next time, which checks it again itself. Returns
// the function that puts the usual compiler back.
const libraryCode = [];  // {script, file, folder}: compiled anew, to be kept
function compileLibraryFromCache(folder) {
  const require = createRequire(import.meta.url);
  let libraryDir;
  try {
    libraryDir = path.dirname(require.resolve('playwright-core/package.json')) + path.sep;
  } catch {
    return null;
  }
  const Module = require('node:module');
  const compile = Module.prototype._compile;
  if (typeof compile !== 'function' || typeof Module.wrap !== 'function') return null;
  Module.prototype._compile = function (content, filename) {
    if (typeof filename !== 'string' || !filename.startsWith(libraryDir) || content.length < 1000000) {
      return compile.call(this, content, filename);
    }
    const key = crypto.createHash('sha256').update(`${process.version} ${process.arch} ${filename}\0`)
      .update(content).digest('hex').slice(0, 32);
    const file = path.join(folder, `${path.basename(filename, '.js')}-${key}.code`);
    let cachedData;
    try {
      const stat = fs.lstatSync(file);
      if (stat.isFile() && stat.size < 256 * 1024 * 1024) cachedData = fs.readFileSync(file);
    } catch {
      // not kept yet
    }
    const script = new vm.Script(Module.wrap(content), {
      filename,
      cachedData,
      importModuleDynamically: vm.constants?.USE_MAIN_CONTEXT_DEFAULT_LOADER,
    });
    if (!cachedData || script.cachedDataRejected) libraryCode.push({ script, file, folder });
    const wrapper = script.runInThisContext({ displayErrors: true });
    const module = this;
    const localRequire = (id) => module.require(id);
    localRequire.resolve = (request, options) => Module._resolveFilename(request, module, false, options);
    localRequire.resolve.paths = (request) => Module._resolveLookupPaths(request, module);
    localRequire.main = process.mainModule;
    localRequire.extensions = Module._extensions;
    localRequire.cache = Module._cache;
    return wrapper.call(module.exports, module.exports, localRequire, module, filename, path.dirname(filename));
  };
  return () => {
    Module.prototype._compile = compile;
  };
}

// Keeps the code compiled since the library loaded (what it ran so far
// included), for the next run.
function saveLibraryCode() {
  for (const { script, file, folder } of libraryCode.splice(0)) {
    try {
      privateFolder(folder);
      const data = script.createCachedData();
      const temporary = `${file}.${process.pid}.${crypto.randomBytes(6).toString('hex')}`;
      fs.writeFileSync(temporary, data, { mode: 0o600, flag: 'wx' });
      fs.renameSync(temporary, file);
    } catch (error) {
      if (DEBUG) log(`the library's code was not kept: ${error.message}`);
    }
  }
}

// What the automation library gives a browser it launches itself, for the
// one the driver starts: no background work, throttling or prompts that a
// page under remote control should not meet.
const AUTOMATION_DISABLED_FEATURES = ['AvoidUnnecessaryBeforeUnloadCheckSync', 'DestroyProfileOnBrowserClose',
  'DialMediaRouteProvider', 'GlobalMediaControls', 'HttpsUpgrades', 'LensOverlay', 'PaintHolding',
  'ThirdPartyStoragePartitioning', 'RenderDocument', 'OptimizationHints'];
function automationArgs(headless) {
  return [
    '--disable-field-trial-config', '--disable-background-timer-throttling',
    '--disable-backgrounding-occluded-windows', '--disable-back-forward-cache', '--disable-breakpad',
    '--disable-client-side-phishing-detection', '--disable-component-extensions-with-background-pages',
    '--disable-default-apps', '--disable-dev-shm-usage', '--disable-extensions',
    '--enable-features=CDPScreenshotNewSurface', '--allow-pre-commit-input', '--disable-hang-monitor',
    '--disable-ipc-flooding-protection', '--disable-popup-blocking', '--disable-prompt-on-repost',
    '--disable-renderer-backgrounding', '--force-color-profile=srgb', '--metrics-recording-only',
    '--password-store=basic', '--use-mock-keychain', '--no-service-autorun', '--export-tagged-pdf',
    '--disable-search-engine-choice-screen', '--disable-infobars', '--enable-unsafe-swiftshader',
    ...(headless ? ['--headless', '--hide-scrollbars', '--mute-audio',
      '--blink-settings=primaryHoverType=2,availableHoverTypes=2,primaryPointerType=4,availablePointerTypes=4'] : []),
  ];
}

// Starts the browser with its debugging pipe on descriptors 3 (to it) and
// 4 (from it): {child, transport (for the library's connectOverCDP),
// exited (a promise of its exit code), lastWords() (its last stderr)}.
// The browser ends when the pipe closes, so it never outlives the driver.
function spawnBrowser(executablePath, args) {
  const child = spawn(executablePath, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (data) => {
    stderr = (stderr + data.toString('utf8')).slice(-2000);
    if (DEBUG) process.stderr.write(data);
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve(signal ?? code));
    child.once('error', (error) => resolve(error.message));
  });
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  toBrowser.on('error', () => {});
  fromBrowser.on('error', () => {});
  const transport = {
    onmessage: undefined,
    onclose: undefined,
    send(message) {
      toBrowser.write(`${JSON.stringify(message)}\0`);
    },
    close() {
      toBrowser.end();
    },
  };
  // One message a task, as the library expects: what an answer settles
  // runs before the next message is seen (else an event that arrives with
  // the answer it depends on is lost).
  const queue = [];
  let closed = false;
  const drain = () => {
    const message = queue.shift();
    if (message !== undefined) transport.onmessage?.(message);
    if (queue.length > 0) setImmediate(drain);
    else if (closed) transport.onclose?.();
  };
  let partial = [];
  fromBrowser.on('data', (buffer) => {
    let start = 0;
    for (let end = buffer.indexOf(0); end !== -1; end = buffer.indexOf(0, start)) {
      partial.push(buffer.subarray(start, end));
      const text = Buffer.concat(partial).toString('utf8');
      partial = [];
      start = end + 1;
      try {
        queue.push(JSON.parse(text));
      } catch {
        continue;
      }
      if (queue.length === 1) setImmediate(drain);
    }
    if (start < buffer.length) partial.push(buffer.subarray(start));
  });
  fromBrowser.on('close', () => {
    closed = true;
    if (queue.length === 0) setImmediate(() => transport.onclose?.());
  });
  const lastWords = () => {
    const line = stderr.trim().split('\n').filter((text) => !/dbus|unexpected operator/.test(text)).pop();
    return line ? `: ${line.slice(0, 200)}` : '';
  };
  return { child, transport, exited, lastWords };
}

// ---------------------------------------------------------------------------
// The player.

class Player {
  constructor(options) {
    this.forceHeadless = options.forceHeadless;
    this.forceHeaded = options.forceHeaded;
    this.browser = null;
    this.page = null;
    this.server = null;
    this.closing = false;
    this.prepared = null;     // {bridge, urls}: the page's bridge, waiting for its movie
    this.traceToClient = false;
    this.browserPid = null;
    this.frameRate = 12;
    this.entryFrames = null;  // {first, last}: the frames an entry action plays
    this.snapshot = null;     // the variables an entry left, for the getAll after it
    this.context = null;     // the browser's one context
    this.profile = null;     // its private profile folder of this run, removed at the end
    this.lock = null;        // {file, text}: the kept profile is this run's
    this.ownBrowser = null;  // the browser the driver started itself (spawnBrowser)
    this.windowed = false;
    this.guarded = false;    // the page holds a movie: leaving it loses the movie
  }

  headlessFor(request) {
    if (this.forceHeadless) return true;
    if (this.forceHeaded) return false;
    if (typeof request.headless === 'boolean') return request.headless;
    return !process.env.DISPLAY;
  }

  // The browser's own switches, whichever way it is started.
  static browserArgs() {
    return [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-translate',
      '--no-default-browser-check',
      '--disable-session-crashed-bubble',
    ];
  }

  // The audio service runs inside the browser rather than in a process of
  // its own: the player makes its audio context as it starts, and starting
  // that process first cost about a tenth of a second, in which the player
  // waited. Sound plays as before.
  static disabledFeatures() {
    return ['Translate', 'MediaRouter', 'DownloadBubble', 'AudioServiceOutOfProcess'];
  }

  // The browser opens its one page on startPath at once, so that the page
  // (and the player it starts) loads while the browser is still being
  // connected to: an application window (no tabs, no address bar, no
  // toolbar), or headless the same page. A window waits off the screen
  // until the movie is ready to use.
  static windowArgs(headless, url) {
    return [`--app=${url}`, `--window-size=${STAGE.width},${STAGE.height}`,
      ...(headless ? [] : [`--window-position=${OFF_SCREEN},${OFF_SCREEN}`])];
  }

  // blank: started as it always was, through the automation library, with
  // a fresh profile, on a blank page: what a movie's start-up is measured
  // against. A movie's browser starts as startBrowser says.
  async launch(headless, startPath, { blank = false } = {}) {
    const executablePath = findChromium();
    if (!executablePath) {
      throw new Error('no Chromium found: install chromium or set TOLV_CHROMIUM');
    }
    const context = blank ? await this.launchThroughLibrary(executablePath, headless, startPath)
      : await this.startBrowser(executablePath, headless, startPath);
    this.browser = context.browser();
    this.context = context;
    this.windowed = !headless;
    this.page = context.pages()[0] ?? await context.waitForEvent('page');
    // Nothing the user does opens a second window or tab.
    context.on('page', (other) => { if (other !== this.page) other.close().catch(() => {}); });
    context.on('close', () => setTimeout(() => this.lost(
      this.browserAlive() ? 'window closed' : 'browser exited'), 250));
    this.browser?.on('disconnected', () => this.lost('browser exited'));
    // A dying browser closes its pages first: give its disconnect a moment
    // to tell the two apart.
    this.page.on('close', () => setTimeout(() => this.lost(
      this.browserAlive() ? 'window closed' : 'browser exited'), 250));
    this.page.on('crash', () => this.lost('page crashed'));
    this.page.on('pageerror', (error) => log('page error:', error.message));
    // Once a movie is up, the page it lives in is never left: a reload or a
    // navigation that gets past the page's key guard loses the movie, and
    // the client hears of it at once instead of waiting on an empty page.
    this.page.on('framenavigated', (frame) => {
      if (frame === this.page.mainFrame() && this.guarded) this.lost('the page was reloaded or navigated away');
    });
    // Together: each waits for the page's main thread, busy starting the
    // player, and one after another they waited for it three times.
    await Promise.all([
      this.page.exposeBinding('tolvFsCommand', (_source, command, args) => {
        this.onFsCommand(String(command), args == null ? '' : String(args));
      }),
      this.page.exposeBinding('tolvCloseWindow', () => {
        if (this.windowed) this.lost('window closed');
      }),
      this.page.exposeBinding('tolvTrace', (_source, text) => {
        if (this.traceToClient) send({ event: 'trace', text: String(text) });
        if (DEBUG) log('trace:', String(text));
      }),
    ]);
    if (DEBUG) log(`page bound at ${performance.now().toFixed(0)}`);
  }

  // The browser launched by the automation library, with a private
  // profile folder of this run.
  async launchThroughLibrary(executablePath, headless, startPath) {
    const playwright = await importPlaywright();
    const childrenBefore = childPids();
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-player-'));
    fs.chmodSync(this.profile, 0o700);
    const args = [...Player.browserArgs(), `--disable-features=${Player.disabledFeatures().join(',')}`];
    const context = await sandboxed((chromiumSandbox) => playwright.chromium.launchPersistentContext(this.profile, {
      executablePath,
      chromiumSandbox,
      headless,
      ...(headless ? { viewport: STAGE, deviceScaleFactor: 1 } : { viewport: null }),
      ignoreDefaultArgs: ['about:blank'],
      args: [...args, ...Player.windowArgs(headless, `${this.server.base}${startPath}`)],
    }));
    this.browserPid = childPids().find((pid) => !childrenBefore.includes(pid)) ?? null;
    return context;
  }

  // The browser started by the driver itself, before the automation
  // library is loaded (which takes a few tenths of a second): the page,
  // and the player in it, load meanwhile, and the library then connects
  // through the browser's debugging pipe. Its profile is the folder kept
  // between runs, when this run can have it, served under PLAYER_HOST so
  // that its caches find the player again; else a fresh one of this run.
  async startBrowser(executablePath, headless, startPath) {
    const folder = cacheFolder();
    let lock = null;
    try {
      lock = folder && takeLock(path.join(folder, 'player-profile.lock'));
    } catch (error) {
      log(`not keeping the player between runs: ${error.message}`);
    }
    if (folder && !lock && DEBUG) log('another run uses the kept profile: a fresh one for this run');
    const kept = lock ? path.join(folder, 'player-profile') : null;
    const root = process.getuid?.() === 0;
    const attempts = [];
    if (kept) attempts.push({ profile: kept, sandbox: !root }, ...(root ? [] : [{ profile: kept, sandbox: false }]));
    attempts.push({ profile: null, sandbox: !root }, ...(root ? [] : [{ profile: null, sandbox: false }]));
    let playwright = null;
    let lastError = null;
    for (const attempt of attempts) {
      if (attempt.profile === null && this.lock) {
        releaseLock(this.lock);
        this.lock = null;
      }
      let profile = attempt.profile;
      if (profile) {
        try {
          privateFolder(profile);
        } catch (error) {
          log(`not keeping the player between runs: ${error.message}`);
          releaseLock(lock);
          continue;
        }
        this.lock = lock;
      } else {
        profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-player-'));
        fs.chmodSync(profile, 0o700);
        this.profile = profile;
      }
      const origin = attempt.profile ? `http://${PLAYER_HOST}` : this.server.local;
      this.server.useOrigin(origin);
      const args = [
        ...Player.browserArgs(),
        ...automationArgs(headless),
        `--disable-features=${[...AUTOMATION_DISABLED_FEATURES, ...Player.disabledFeatures()].join(',')}`,
        ...(attempt.profile ? [`--host-resolver-rules=MAP ${PLAYER_HOST} 127.0.0.1:${this.server.port}`] : []),
        ...(attempt.sandbox ? [] : ['--no-sandbox']),
        `--user-data-dir=${profile}`,
        '--remote-debugging-pipe',
        ...Player.windowArgs(headless, `${origin}${startPath}`),
      ];
      const started = spawnBrowser(executablePath, args);
      if (DEBUG) log(`browser started at ${performance.now().toFixed(0)} (${attempt.profile ? 'kept' : 'fresh'} profile)`);
      try {
        playwright = playwright ?? await importPlaywright({ keepCode: true });
        if (DEBUG) log(`automation library loaded at ${performance.now().toFixed(0)}`);
        const browser = await Promise.race([
          playwright.chromium.connectOverCDP(started.transport, { timeout: READY_TIMEOUT_MS }),
          started.exited.then((code) => { throw new Error(`the browser ended at once (${code})${started.lastWords()}`); }),
        ]);
        this.ownBrowser = started;
        this.browserPid = started.child.pid ?? null;
        if (DEBUG) log(`connected at ${performance.now().toFixed(0)}`);
        return browser.contexts()[0];
      } catch (error) {
        lastError = error;
        started.child.kill('SIGKILL');
        await started.exited;
        if (!attempt.profile && this.profile) {
          fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 3 });
          this.profile = null;
        }
        const next = attempts[attempts.indexOf(attempt) + 1];
        if (next) {
          log(`the browser did not start (${String(error.message).split('\n')[0]}); ` +
            (next.profile === attempt.profile ? 'running without its sandbox' : 'trying a fresh profile'));
        }
      }
    }
    if (this.lock) {
      releaseLock(this.lock);
      this.lock = null;
    }
    throw lastError ?? new Error('the browser did not start');
  }

  // Whether the browser still runs (a window closed) or is gone (it died).
  browserAlive() {
    if (this.browser) return this.browser.isConnected();
    if (this.browserPid == null) return false;
    try {
      process.kill(this.browserPid, 0);
      return true;
    } catch {
      return false;
    }
  }

  // Brings the window on screen, sized so that the page shows exactly the
  // stage, titled, with the keyboard focus in the movie.
  async present(title) {
    const page = this.page;
    const frame = await page.evaluate((title) => {
      document.title = title;
      document.getElementById('player')?.focus();
      // A client fills the movie as soon as it is shown.
      window.tolvHoldFrames?.();
      return {
        dx: window.outerWidth - window.innerWidth,
        dy: window.outerHeight - window.innerHeight,
        sw: screen.availWidth,
        sh: screen.availHeight,
      };
    }, title);
    if (!this.windowed) return;
    const cdp = await this.context.newCDPSession(page);
    try {
      const { windowId } = await cdp.send('Browser.getWindowForTarget');
      const width = STAGE.width + frame.dx;
      const height = STAGE.height + frame.dy;
      await cdp.send('Browser.setWindowBounds', {
        windowId,
        bounds: {
          left: Math.max(0, Math.round((frame.sw - width) / 2)),
          top: Math.max(0, Math.round((frame.sh - height) / 2)),
          width,
          height,
        },
      });
    } finally {
      // Nothing waits for the session's end.
      cdp.detach().catch(() => {});
    }
    await page.bringToFront();
    await page.evaluate(() => document.getElementById('player')?.focus());
  }

  // held: sent during the driver's own call into the page.
  onFsCommand(command, args, held = false) {
    // The movie acted on its own: what an entry left is no longer current.
    if (!held) this.snapshot = null;
    if (command === BRIDGE_COMMAND) return;  // the page's own
    send({ event: 'fscommand', command, args });
  }

  // Window closed or browser gone: tell the client once and leave.
  lost(reason) {
    if (this.closing) return;
    this.closing = true;
    send({ event: 'closed', reason });
    this.shutdown().finally(() => process.exit(0));
  }

  async shutdown() {
    this.closing = true;
    const browser = this.browser;
    const context = this.context;
    this.browser = null;
    this.context = null;
    const own = this.ownBrowser;
    this.ownBrowser = null;
    if (own) {
      // Closing the pipe ends the browser, which writes its caches out first.
      await Promise.race([browser?.close().catch(() => {}), sleep(2000)]);
      own.transport.close();
      const code = await Promise.race([own.exited, sleep(5000).then(() => null)]);
      if (code === null) {
        own.child.kill('SIGKILL');
        await own.exited;
      }
    } else if (context) {
      await Promise.race([context.close().catch(() => {}), sleep(5000)]);
    } else if (browser) {
      await Promise.race([browser.close().catch(() => {}), sleep(5000)]);
    }
    if (this.lock) {
      releaseLock(this.lock);
      this.lock = null;
    }
    saveLibraryCode();
    if (this.profile) {
      fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 3 });
      this.profile = null;
    }
    if (this.server) this.server.close();
  }

  requirePage() {
    if (!this.page) throw new Error('no movie is open');
    return this.page;
  }

  async open(request) {
    for (const [key, file] of [['movie', request.movie], ['bridge', request.bridge]]) {
      if (typeof file !== 'string' || !file) throw new Error(`open needs ${key} (a file path)`);
      try {
        fs.accessSync(file, fs.constants.R_OK);
      } catch (error) {
        throw new Error(`${key} ${file}: ${error.code === 'ENOENT' ? 'no such file' : error.message}`);
      }
    }
    const started = Date.now();
    const times = {};
    const timeline = swfTimeline(request.movie);
    this.frameRate = timeline?.frameRate ?? 12;
    const label = timeline?.labels.get(ENTRY_LABEL);
    this.entryFrames = label ? { first: label, last: timeline.frameCount } : null;
    const fonts = timeline?.deviceFonts ?? [];
    await this.startServer();
    this.traceToClient = Boolean(request.trace);
    const bridge = path.resolve(request.bridge);
    const movie = path.resolve(request.movie);
    // A page that prepare started with this bridge takes the movie as it
    // is; any other open starts a page of its own, bridge and movie at once.
    const prepared = this.page && this.prepared?.bridge === bridge ? this.prepared : null;
    this.prepared = null;
    this.guarded = false;
    let urls;
    if (prepared) {
      urls = { ...prepared.urls, movieUrl: this.server.addMovie(movie) };
    } else {
      urls = this.server.publish(bridge, movie);
      if (!this.page) {
        await this.launch(this.headlessFor(request), this.server.pagePath(urls, fonts));
        times.browserMs = Date.now() - started;
      } else {
        const pageStart = Date.now();
        await this.page.goto(`${this.server.base}${this.server.pagePath(urls, fonts)}`, { waitUntil: 'commit' });
        times.pageMs = Date.now() - pageStart;
      }
    }
    const page = this.page;
    // The movie's address as the page's player names it: on the origin the
    // page was served from.
    const movieUrl = `${this.server.base}${urls.movieUrl}`;

    const movieStart = Date.now();
    if (DEBUG) log(`open waits for the movie from ${performance.now().toFixed(0)}`);
    // The bridge loads the movie into _level0 once it is up (told so here
    // when the page started before the movie was known); wait until it is in.
    await page.waitForFunction(({ url, fonts }) =>
      (url === null ? window.tolvBridgeAnnounced : window.tolvLoadMovie?.(url, fonts)) === true,
    { url: prepared ? movieUrl : null, fonts }, { timeout: READY_TIMEOUT_MS, polling: POLL_MS }).catch((error) => {
      throw new Error(/Timeout/i.test(String(error?.message))
        ? `the bridge movie ${request.bridge} did not announce itself (is it a bridge movie?)` : cleanMessage(error));
    });
    times.bridgeMs = Date.now() - movieStart;
    // Until the movie is in (its first frame ran as it replaced the bridge),
    // then one animation frame of the page more, and it has been drawn too:
    // watched from within the page, which answers once.
    const stateText = await page.evaluate(({ url, timeoutMs, pollMs }) => {
      for (const [command, args] of window.tolvEarlyCommands.splice(0)) window.tolvFsCommand(command, args);
      const player = document.getElementById('player');
      const deadline = performance.now() + timeoutMs;
      return new Promise((resolve) => {
        const check = () => {
          const text = typeof player?.tolvState === 'function' ? player.tolvState() : null;
          const parts = typeof text === 'string' ? text.split('|') : [];
          const total = Number(parts[parts.length - 1]);
          if (parts.length >= 3 && parts.slice(0, -2).join('|') === url && total > 0 &&
              Number(parts[parts.length - 2]) >= total) {
            requestAnimationFrame(() => resolve(text));
          } else if (performance.now() > deadline) {
            resolve(text);
          } else {
            setTimeout(check, pollMs);
          }
        };
        check();
      });
    }, { url: movieUrl, timeoutMs: LOAD_TIMEOUT_MS, pollMs: MOVIE_POLL_MS });
    const state = parseState(stateText);
    if (!(state && state.url === movieUrl && state.totalFrames > 0 && state.framesLoaded >= state.totalFrames)) {
      throw new Error(`the movie ${request.movie} did not load (state ${JSON.stringify(state)})`);
    }
    times.movieMs = Date.now() - movieStart;
    if (DEBUG) {
      const resources = await page.evaluate(() => performance.getEntriesByType('resource').map((entry) =>
        `${entry.name.replace(/^.*\//, '')} ${entry.startTime.toFixed(0)}..${entry.responseEnd.toFixed(0)}`));
      log(`page resources (ms since the page began): ${resources.join(', ')}`);
    }
    if (DEBUG) log(`movie in at ${performance.now().toFixed(0)}`);
    await this.present(typeof request.title === 'string' && request.title ? request.title : 'Flash movie');
    this.guarded = true;
    times.totalMs = Date.now() - started;
    return { url: state.url, framesLoaded: state.framesLoaded, totalFrames: state.totalFrames,
      headless: this.headlessFor(request), browserPid: this.browserPid, times };
  }

  async startServer() {
    if (!this.server) {
      this.server = new MovieServer(findRuffleDir());
      await this.server.start();
    }
  }

  // Starts the browser before there is a movie, so that it comes up while
  // the client does other work; with a bridge, its page starts the player
  // and the bridge too, and open only loads the movie into it.
  async prepare(request) {
    await this.startServer();
    if (this.page) return null;
    let startPath = '/';
    if (typeof request.bridge === 'string' && request.bridge) {
      const bridge = path.resolve(request.bridge);
      try {
        fs.accessSync(bridge, fs.constants.R_OK);
        const urls = this.server.publish(bridge);
        this.prepared = { bridge, urls };
        startPath = this.server.pagePath(urls);
      } catch {
        // open reports it
      }
    }
    await this.launch(this.headlessFor(request), startPath);
    return null;
  }

  // The bare browser on a blank page, shown as a movie's window is: what a
  // movie's start-up is measured against. It starts as the driver always
  // started it (the automation library's launch, a fresh profile), so that
  // the measure stays the same from one version to the next; with start
  // "direct", as a movie's browser starts (before the library loads, the
  // kept profile), so that both sides of a ratio can start the same way.
  async blank(request) {
    const started = Date.now();
    await this.startServer();
    const direct = request.start === 'direct';
    if (!this.page) await this.launch(this.headlessFor(request), '/blank', { blank: !direct });
    else await this.page.goto(`${this.server.base}/blank`, { waitUntil: 'load' });
    await this.page.waitForURL(`${this.server.base}/blank`, { waitUntil: 'load' });
    await this.present('blank');
    return { totalMs: Date.now() - started };
  }

  // Waits until the movie has drawn count more frames, so that the scripts
  // of a just-entered frame have run.
  async settleFrames(count) {
    await sleep(Math.ceil((1000 / this.frameRate) * count) + 20);
  }

  // Calls one of the bridge's callbacks on the player element.
  async call(method, ...args) {
    const page = this.requirePage();
    return page.evaluate(({ method, args }) => {
      const player = document.getElementById('player');
      if (!player || typeof player[method] !== 'function') {
        throw new Error(`the movie offers no ${method} (bridge not loaded)`);
      }
      return player[method](...args);
    }, { method, args });
  }

  // Runs requests that only exchange data with the movie (sets, get,
  // getAll, entry) in one page call: each call into the page costs a round
  // trip, each step within it very little. Answers one {ok, result} or
  // {ok: false, error} per request, in order. Commands the movie sends
  // meanwhile are passed on before the call returns, so they reach the
  // client before the answers.
  async exchange(requests) {
    const exchangeStart = performance.now();
    const page = this.requirePage();
    const answers = new Array(requests.length).fill(null);
    const steps = [];
    const owners = [];  // for each step, the requests it answers
    let pairs = [];
    let pairOwners = [];
    const endSets = () => {
      if (pairs.length === 0) return;
      // One text in: the page call's own encoding of many small values, and
      // the player's of many small arguments, cost more than the sets.
      const form = pairs.every(([name]) => !name.includes('.')) ? formOf(pairs) : null;
      const pieces = form === null ? pairs.flat() : [];
      const joined = form === null && pieces.every((item) => !item.includes(SEPARATOR)) ? pieces.join(SEPARATOR)
        : null;
      steps.push({
        op: 'sets',
        form,
        joined,
        // The player hands an empty page string to the movie as the text
        // "null"; the bridge turns null into the empty text instead.
        pairs: form === null && joined === null ? pairs.map(([name, value]) => [name, value === '' ? null : value])
          : null,
      });
      owners.push(pairOwners);
      pairs = [];
      pairOwners = [];
    };
    requests.forEach((request, i) => {
      if (request.op !== 'getAll') this.snapshot = null;
      if (request.op !== 'getAll' && typeof request.name !== 'string') {
        answers[i] = { ok: false, error: 'name must be a text' };
        return;
      }
      if (request.op === 'set') {
        pairs.push([request.name, request.value == null ? '' : String(request.value)]);
        pairOwners.push(i);
        return;
      }
      endSets();
      if (request.op === 'getAll' && this.snapshot) {
        answers[i] = { ok: true, result: this.snapshot };
        this.snapshot = null;
        return;
      }
      steps.push(request.op === 'entry' ? { op: 'entry', name: request.name, frames: this.entryFrames }
        : { op: request.op, name: request.name ?? null });
      owners.push([i]);
    });
    endSets();
    if (steps.length === 0) return answers;

    const callStart = performance.now();
    if (DEBUG) log(`exchange at ${callStart.toFixed(1)}`);
    const { results, commands, inPageMs, stepMs } = await page.evaluate(({ steps, separator }) => {
      const began = performance.now();
      const stepMs = [];
      const player = document.getElementById('player');
      const held = [];
      const results = [];
      const readAll = () => {
        const got = typeof player.tolvGetAll === 'function' ? player.tolvGetAll() : null;
        if (typeof got !== 'string') throw new Error('the movie offers no list of its variables');
        return got;
      };
      window.tolvHeldCommands = held;
      window.tolvHoldFrames?.();
      try {
        for (const step of steps) {
          const stepStart = performance.now();
          try {
            if (!player || typeof player.tolvSet !== 'function') {
              throw new Error(`the movie offers no ${step.op === 'sets' ? 'tolvSet' : 'tolvGet'} (bridge not loaded)`);
            }
            if (step.op === 'sets' && step.form !== null) {
              if (typeof player.tolvSetForm !== 'function') throw new Error('the movie offers no tolvSetForm');
              player.tolvSetForm(step.form);
              results.push({ ok: true, value: null });
            } else if (step.op === 'sets' && step.joined !== null) {
              if (typeof player.tolvSetMany !== 'function') throw new Error('the movie offers no tolvSetMany');
              player.tolvSetMany(step.joined, separator);
              results.push({ ok: true, value: null });
            } else if (step.op === 'sets') {
              results.push({
                ok: true,
                value: step.pairs.map(([name, value]) => {
                  try {
                    player.tolvSet(name, value);
                    return null;
                  } catch (error) {
                    return String(error?.message ?? error);
                  }
                }),
              });
            } else if (step.op === 'get') {
              const value = player.tolvGet(step.name);
              results.push({ ok: true, value: value == null ? null : String(value) });
            } else if (step.op === 'getAll') {
              results.push({ ok: true, value: readAll() });
            } else if (step.frames && typeof player.tolvEntryNow === 'function') {
              const before = held.length;
              player.tolvEntryNow(step.name, step.frames.first, step.frames.last);
              // A read-back follows the movie's command: the variables as
              // the entry left them, taken in the same call.
              let snapshot = null;
              if (held.length > before) {
                try {
                  snapshot = readAll();
                } catch {
                  // read on request instead
                }
              }
              results.push({ ok: true, value: { done: true, snapshot } });
            } else {
              if (typeof player.tolvEntry !== 'function') throw new Error('the movie offers no tolvEntry (bridge not loaded)');
              player.tolvEntry(step.name);
              results.push({ ok: true, value: { done: false, frame: player.tolvGet('_currentframe') } });
            }
          } catch (error) {
            results.push({ ok: false, error: String(error?.message ?? error) });
          }
          stepMs.push(performance.now() - stepStart);
        }
      } finally {
        window.tolvHeldCommands = null;
        window.tolvHoldFrames?.();
      }
      return { results, commands: held, inPageMs: performance.now() - began, stepMs };
    }, { steps, separator: SEPARATOR });

    if (DEBUG) {
      log(`page call of ${requests.length} requests (${steps.map((step) => step.op).join(', ')}):`,
        `${(performance.now() - callStart).toFixed(1)} ms, ${(callStart - exchangeStart).toFixed(1)} ms before it;`,
        `in the page ${inPageMs.toFixed(1)} ms (${stepMs.map((ms) => ms.toFixed(1)).join(' + ')})`);
    }
    for (const [command, args] of commands) this.onFsCommand(command, args, true);
    for (let k = 0; k < steps.length; k += 1) {
      const step = steps[k];
      const result = results[k];
      if (step.op === 'sets' && result.ok) {
        owners[k].forEach((i, j) => {
          const error = result.value?.[j] ?? null;
          answers[i] = error == null ? { ok: true, result: null } : { ok: false, error };
        });
        continue;
      }
      let answer;
      try {
        if (!result.ok) throw new Error(result.error);
        if (step.op === 'getAll') {
          answer = { ok: true, result: result.value };
        } else if (step.op === 'get') {
          answer = { ok: true, result: result.value };
        } else {
          let variables = null;
          if (result.value.done) {
            variables = result.value.snapshot;
            this.snapshot = variables;
          } else {
            await this.awaitEntry(step.name, result.value.frame);
          }
          // The variables the entry left, when it sent commands: the client
          // reads them back next, and needs no request of its own for that.
          answer = { ok: true, result: typeof variables === 'string' ? { variables } : null };
        }
      } catch (error) {
        answer = { ok: false, error: cleanMessage(error) };
      }
      for (const i of owners[k]) answers[i] = answer;
    }
    return answers;
  }

  // An entry action the bridge could only start: the timeline plays it.
  // Returns once it has left the label's frame.
  async awaitEntry(name, labelValue) {
    const labelFrame = labelValue == null ? null : Number(labelValue);
    if (labelFrame == null || !Number.isFinite(labelFrame)) {
      await this.settleFrames(3);
      return;
    }
    const deadline = Date.now() + ENTRY_TIMEOUT_MS;
    while ((await this.currentFrame()) === labelFrame) {
      if (Date.now() > deadline) throw new Error(`entry ${name} did not finish`);
      await sleep(POLL_MS);
    }
    // One more round trip lets FSCommands from the script reach us first.
    await this.requirePage().evaluate(() => 0);
  }

  async currentFrame() {
    const value = await this.call('tolvGet', '_currentframe');
    const frame = Number(value);
    return value != null && Number.isFinite(frame) ? frame : null;
  }

  async mouseTo(x, y) {
    await this.requirePage().mouse.move(num(x, 'x'), num(y, 'y'));
  }

  async run(request) {
    const page = () => this.requirePage();
    switch (request.op) {
      case 'open':
        return this.open(request);
      case 'blank':
        return this.blank(request);
      case 'prepare':
        return this.prepare(request);
      case 'state':
        return parseState(await this.call('tolvState'));
      case 'set':
      case 'get':
      case 'getAll':
      case 'entry': {
        const [answer] = await this.exchange([request]);
        if (!answer.ok) throw new Error(answer.error);
        return answer.result;
      }
      case 'click':
        await page().mouse.click(num(request.x, 'x'), num(request.y, 'y'));
        return null;
      case 'move':
        await this.mouseTo(request.x, request.y);
        return null;
      case 'press':
        if (request.x != null) await this.mouseTo(request.x, request.y);
        await page().mouse.down();
        return null;
      case 'release':
        if (request.x != null) await this.mouseTo(request.x, request.y);
        await page().mouse.up();
        return null;
      case 'drag': {
        const [fx, fy] = point(request.from, 'from');
        const [tx, ty] = point(request.to, 'to');
        const steps = Math.max(1, Math.floor(request.steps ?? 10));
        const stepDelay = request.stepDelay ?? 15;
        const mouse = page().mouse;
        await mouse.move(fx, fy);
        await mouse.down();
        // The movie follows the pointer frame by frame: move in steps and
        // give it time on the way and at the end before letting go.
        await sleep(stepDelay);
        for (let i = 1; i <= steps; i += 1) {
          await mouse.move(fx + ((tx - fx) * i) / steps, fy + ((ty - fy) * i) / steps);
          await sleep(stepDelay);
        }
        await this.settleFrames(1);
        await mouse.up();
        return null;
      }
      case 'wheel':
        if (request.x != null) await this.mouseTo(request.x, request.y);
        await page().mouse.wheel(0, num(request.dy ?? 100, 'dy'));
        return null;
      case 'type':
        await page().keyboard.type(text(request.text, 'text'), { delay: request.delay ?? 0 });
        return null;
      case 'key':
        await page().keyboard.press(text(request.name, 'name'));
        return null;
      case 'wait':
        await sleep(Math.max(0, num(request.ms, 'ms')));
        return null;
      case 'screenshot':
        await page().screenshot({
          path: text(request.path, 'path'),
          clip: { x: 0, y: 0, ...STAGE },
        });
        return null;
      case 'close':
        await this.shutdown();
        return null;
      default:
        throw new Error(`unknown op ${JSON.stringify(request.op)}`);
    }
  }
}

// ---------------------------------------------------------------------------
// Helpers.

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function withTimeout(promise, ms, message) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(message)), ms); }),
  ]);
}

function num(value, name) {
  const n = Number(value);
  if (value == null || value === '' || !Number.isFinite(n)) throw new Error(`${name} must be a number`);
  return n;
}

function text(value, name) {
  if (typeof value !== 'string') throw new Error(`${name} must be a text`);
  return value;
}

function point(value, name) {
  if (!Array.isArray(value) || value.length !== 2) throw new Error(`${name} must be [x, y]`);
  return [num(value[0], `${name}[0]`), num(value[1], `${name}[1]`)];
}

// Pairs as a form-encoded text, or null when a text cannot be encoded (an
// unpaired surrogate).
function formOf(pairs) {
  try {
    return pairs.map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`).join('&');
  } catch {
    return null;
  }
}


// "url|framesloaded|totalframes" (the url itself may hold '|').
function parseState(value) {
  if (typeof value !== 'string') return null;
  const parts = value.split('|');
  if (parts.length < 3) return null;
  const totalFrames = Number(parts.pop());
  const framesLoaded = Number(parts.pop());
  return { url: parts.join('|'), framesLoaded, totalFrames };
}

// The first line of an error, without Playwright's "page.evaluate: Error:".
function cleanMessage(error) {
  const line = String(error?.message ?? error).split('\n')[0];
  return line.replace(/^[\w.]+: (Error: )?/, (prefix) => (prefix.includes('.') ? '' : prefix));
}

// The frame rate, frame count and frame labels ({label -> frame number}) of
// a movie's main timeline, and the device fonts it names (fonts defined
// without glyphs: [{name, bold, italic}]), or null when it cannot be read.
function swfTimeline(file) {
  try {
    let data = fs.readFileSync(file);
    const signature = data.toString('latin1', 0, 3);
    if (signature === 'CWS') data = Buffer.concat([data.subarray(0, 8), zlib.inflateSync(data.subarray(8))]);
    else if (signature !== 'FWS') return null;
    const bits = data[8] >> 3;                          // stage rectangle: 5 + 4 * bits bits
    const offset = 8 + Math.ceil((5 + 4 * bits) / 8);
    const rate = data[offset + 1] + data[offset] / 256;  // 8.8 fixed point, little-endian
    const frameCount = data.readUInt16LE(offset + 2);
    const labels = new Map();
    const deviceFonts = [];
    let frame = 1;
    for (let at = offset + 4; at + 2 <= data.length;) {
      const head = data.readUInt16LE(at);
      const code = head >> 6;
      let length = head & 0x3f;
      at += 2;
      if (length === 0x3f) {
        if (at + 4 > data.length) break;
        length = data.readUInt32LE(at);
        at += 4;
      }
      if (code === 0 || at + length > data.length) break;   // End
      if (code === 1) frame += 1;                            // ShowFrame
      if (code === 43) {                                     // FrameLabel
        const end = data.indexOf(0, at);
        if (end >= at && end < at + length) labels.set(data.toString('latin1', at, end), frame);
      }
      if ((code === 48 || code === 75) && length >= 5) {     // DefineFont2, DefineFont3
        const flags = data[at + 2];
        const nameLength = data[at + 4];
        const glyphsAt = at + 5 + nameLength;
        if (glyphsAt + 2 <= at + length && data.readUInt16LE(glyphsAt) === 0 && deviceFonts.length < 16) {
          const name = data.toString(flags & 0x80 ? 'utf8' : 'latin1', at + 5, glyphsAt).replace(/\0+$/, '');
          const font = { name, bold: (flags & 1) !== 0, italic: (flags & 2) !== 0 };
          if (name && !deviceFonts.some((f) => f.name === name && f.bold === font.bold && f.italic === font.italic)) {
            deviceFonts.push(font);
          }
        }
      }
      at += length;
    }
    return { frameRate: rate > 0 ? rate : null, frameCount, labels, deviceFonts };
  } catch {
    return null;
  }
}

// Our own child processes (Linux): the browser's pid is reported by open,
// so that tests can end the browser as a crash would.
function childPids() {
  try {
    const tasks = fs.readdirSync(`/proc/${process.pid}/task`);
    return tasks.flatMap((task) => fs.readFileSync(`/proc/${process.pid}/task/${task}/children`, 'utf8')
      .trim().split(/\s+/).filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

// ---------------------------------------------------------------------------
// Main: read requests, run them in order, answer each.

async function main() {
  const argv = process.argv.slice(2);
  if (argv.includes('--help') || argv.includes('-h')) {
    process.stdout.write(USAGE);
    return;
  }
  for (const arg of argv) {
    if (!['--headless', '--headed'].includes(arg)) {
      process.stderr.write(`flash player: unknown argument ${arg}\n${USAGE}`);
      process.exit(2);
    }
  }
  const player = new Player({
    forceHeadless: argv.includes('--headless'),
    forceHeaded: argv.includes('--headed'),
  });

  // Requests run one after another, in order. Sets that wait in the queue
  // together go to the page in one call (the client does not wait for each),
  // with the request after them that the client waits for.
  const pending = [];
  let working = false;
  let inputClosed = false;
  const finish = () => player.shutdown().finally(() => process.exit(0));

  async function runOne(request) {
    const id = request.id ?? null;
    if (player.closing && request.op !== 'close') {
      send({ id, ok: false, error: 'the player is closed' });
      return;
    }
    try {
      const result = await player.run(request);
      if (request.quiet !== true) send({ id, ok: true, result: result ?? null });
      if (request.op === 'close') process.exit(0);
    } catch (error) {
      send({ id, ok: false, error: cleanMessage(error) });
    }
  }

  // Answers written together; a quiet request (sent without waiting) is
  // answered only when it fails.
  function answerAll(batch, answers) {
    process.stdout.write(batch.map((request, i) => {
      const id = request.id ?? null;
      const answer = answers[i];
      if (answer.ok && request.quiet === true) return '';
      const line = answer.ok ? { id, ok: true, result: answer.result ?? null } : { id, ok: false, error: answer.error };
      return `${JSON.stringify(line)}\n`;
    }).join(''));
  }

  async function runExchange(batch) {
    let answers;
    try {
      answers = player.closing ? batch.map(() => ({ ok: false, error: 'the player is closed' }))
        : await player.exchange(batch);
    } catch (error) {
      answers = batch.map(() => ({ ok: false, error: cleanMessage(error) }));
    }
    answerAll(batch, answers);
  }

  async function work() {
    working = true;
    while (pending.length > 0) {
      if (EXCHANGE_OPS.includes(pending[0].op)) {
        // The sets that wait together, and the one request after them
        // that waits for its answer, in one page call.
        let n = 0;
        while (n < pending.length && n < SET_BATCH && pending[n].op === 'set') n += 1;
        // Nobody waits for sets: while more of them may be on the way, they
        // wait for the request that ends them (or for a pause in the
        // input), so that a fill goes to the page in one call.
        if (n === pending.length && n < SET_BATCH && !inputClosed && performance.now() - lastLineAt < SET_PAUSE_MS) {
          working = false;
          setTimeout(schedule, SET_PAUSE_MS);
          return;
        }
        if (n < pending.length && EXCHANGE_OPS.includes(pending[n].op) && pending[n].op !== 'set') n += 1;
        await runExchange(pending.splice(0, n));
      } else {
        player.snapshot = null;
        await runOne(pending.shift());
      }
    }
    working = false;
    if (inputClosed) finish();
  }

  // Work starts once the lines read together are all queued, so that they
  // can go to the page together.
  let scheduled = false;
  let lastLineAt = 0;
  const schedule = () => {
    if (working || scheduled) return;
    scheduled = true;
    setImmediate(() => {
      scheduled = false;
      if (!working) work();
    });
  };

  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  input.on('line', (line) => {
    if (!line.trim()) return;
    let request;
    try {
      request = JSON.parse(line);
    } catch (error) {
      send({ id: null, ok: false, error: `not JSON: ${error.message}` });
      return;
    }
    if (request === null || typeof request !== 'object' || Array.isArray(request)) {
      send({ id: null, ok: false, error: 'a request is a JSON object' });
      return;
    }
    if (request.op === 'sets') {
      // Many sets in one line: set requests of the ids id, id + 1, ...
      const { pairs } = request;
      if (!Array.isArray(pairs) || pairs.length % 2 !== 0 || !Number.isSafeInteger(request.id)) {
        send({ id: request.id ?? null, ok: false, error: 'sets needs an id and pairs [name, value, ...]' });
        return;
      }
      for (let i = 0; i < pairs.length; i += 2) {
        pending.push({ op: 'set', id: request.id + i / 2, name: pairs[i], value: pairs[i + 1], quiet: request.quiet });
      }
      if (DEBUG) log(`${pairs.length / 2} sets queued (${pending.length} waiting) at ${performance.now().toFixed(1)}`);
      lastLineAt = performance.now();
      schedule();
      return;
    }
    pending.push(request);
    if (DEBUG) log(`${request.op} queued (${pending.length} waiting) at ${performance.now().toFixed(1)}`);
    lastLineAt = performance.now();
    schedule();
  });
  input.on('close', () => {
    inputClosed = true;
    if (working || scheduled) return;
    if (pending.length > 0) schedule();
    else finish();
  });
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.on(signal, () => player.shutdown().finally(() => process.exit(0)));
  }
}

main().catch((error) => {
  log(error.stack || String(error));
  process.exit(1);
});
