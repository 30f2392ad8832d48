// The folder the player keeps between runs: the browser's profile there is
// used by one run at a time, only when the folder is safely this user's,
// and served under its fixed name; any other run gets a fresh profile of
// its own and plays the movie just the same.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { Player, missingInputs } from './harness.mjs';

const KEPT_ORIGIN = 'http://tolv-player.localhost/';
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tolv-cache-test-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

const withCache = (folder) => ({ ...process.env, TOLV_PLAYER_CACHE: folder });
const mode = (file) => fs.statSync(file).mode & 0o777;
const isRoot = process.getuid?.() === 0;

// Opens the movie in a driver with cache folder folder (or TOLV_PLAYER_CACHE
// as given), checks that it plays, and tells whether the kept profile was
// used. hold: runs while the movie is open (another driver meanwhile).
async function opensKept(folder, hold = async () => {}) {
  const player = Player.start(['--headless'], withCache(folder));
  try {
    const opened = await player.open();
    assert.equal(opened.totalFrames, 3);
    await player.set('InstanceName', 'cached');
    assert.equal(await player.get('InstanceName'), 'cached');
    await hold();
    return opened.url.startsWith(KEPT_ORIGIN);
  } finally {
    await player.close();
  }
}

describe('the folder kept between runs', { skip: missingInputs() }, () => {
  test('a new folder is made private and holds the profile and the library code afterwards', async () => {
    const folder = path.join(scratch, 'new', 'tolv');
    assert.equal(await opensKept(folder), true);
    assert.equal(mode(folder), 0o700);
    assert.equal(mode(path.join(folder, 'player-profile')), 0o700);
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.includes('lock')), [], 'the lock outlived the run');
    const code = fs.readdirSync(path.join(folder, 'library-code'));
    assert.ok(code.length > 0, 'no compiled library code kept');
    for (const name of code) assert.equal(mode(path.join(folder, 'library-code', name)), 0o600, name);
    assert.equal(await opensKept(folder), true, 'the second run did not find the profile again');
  });

  test('a second run while the first holds the profile gets a fresh one', async () => {
    const folder = path.join(scratch, 'shared');
    let second = null;
    const first = await opensKept(folder, async () => { second = await opensKept(folder); });
    assert.deepEqual([first, second], [true, false]);
    assert.equal(await opensKept(folder), true, 'the profile stayed locked');
  });

  // Folders the profile must not go into, set up by each row; the movie
  // still plays, in a fresh profile, and the folder is left as it was.
  for (const [what, prepare, check] of [
    ['a symbolic link', (folder) => {
      const target = path.join(scratch, 'link-target');
      fs.mkdirSync(target, { mode: 0o700 });
      fs.symlinkSync(target, folder);
    }, () => assert.deepEqual(fs.readdirSync(path.join(scratch, 'link-target')), [])],
    ['a file', (folder) => fs.writeFileSync(folder, 'not a folder'),
      (folder) => assert.equal(fs.readFileSync(folder, 'utf8'), 'not a folder')],
    ...(isRoot ? [['a folder of another user', (folder) => {
      fs.mkdirSync(folder, { mode: 0o700 });
      fs.chownSync(folder, 65534, 65534);
    }, (folder) => assert.deepEqual(fs.readdirSync(folder), [])]] : []),
  ]) {
    test(`${what} is not used`, async () => {
      const folder = path.join(scratch, what.replaceAll(' ', '-'));
      prepare(folder);
      assert.equal(await opensKept(folder), false);
      check(folder);
    });
  }

  test('a folder open to others is closed to them first', async () => {
    const folder = path.join(scratch, 'open');
    fs.mkdirSync(folder);
    fs.chmodSync(folder, 0o755);
    assert.equal(await opensKept(folder), true);
    assert.equal(mode(folder), 0o700);
  });

  test('a lock left by a run that ended is taken over', async () => {
    const folder = path.join(scratch, 'stale');
    fs.mkdirSync(folder, { mode: 0o700 });
    // A process id that no process has: the highest there can be.
    const maximum = Number(fs.readFileSync('/proc/sys/kernel/pid_max', 'utf8'));
    fs.writeFileSync(path.join(folder, 'player-profile.lock'), `${maximum} 1\n`, { mode: 0o600 });
    assert.equal(await opensKept(folder), true);
  });

  test('off keeps nothing', async () => {
    assert.equal(await opensKept('off'), false);
    assert.equal(fs.existsSync(path.resolve('off')), false);
  });
});
