// The Flash player driver's own protocol: bad requests are answered with
// errors and leave it working; it ends (and takes the browser with it)
// when its input ends or the browser dies.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, test } from 'node:test';

import { BRIDGE, DRIVER, MOVIE, Player, missingInputs, sleep } from './harness.mjs';

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function gone(pid, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (alive(pid) && Date.now() < deadline) await sleep(50);
  return !alive(pid);
}

describe('driver protocol', () => {
  test('--help explains the program; an unknown argument is refused', () => {
    const help = spawnSync(process.execPath, [DRIVER, '--help'], { encoding: 'utf8' });
    assert.equal(help.status, 0);
    assert.match(help.stdout, /usage: node driver\.mjs/);
    const bad = spawnSync(process.execPath, [DRIVER, '--bogus'], { encoding: 'utf8' });
    assert.equal(bad.status, 2);
    assert.match(bad.stderr, /unknown argument --bogus/);
  });

  test('bad requests get errors and the driver keeps answering', async () => {
    const player = Player.start();
    try {
      for (const [line, error] of [
        ['not json', /not JSON/],
        ['[1, 2]', /JSON object/],
      ]) {
        const answer = await player.raw(line);
        assert.equal(answer.ok, false);
        assert.match(answer.error, error);
      }
      for (const [op, fields, error] of [
        ['dance', {}, /unknown op "dance"/],
        ['get', { name: 'X' }, /no movie is open/],
        ['open', { bridge: '/x.swf' }, /open needs movie/],
        ['open', { movie: '/no/such/Config.swf', bridge: '/no/such/bridge.swf' }, /\/no\/such\/Config\.swf: no such file/],
        ['wait', { ms: 'soon' }, /ms must be a number/],
      ]) {
        await assert.rejects(player.request(op, fields), error, `${op} ${JSON.stringify(fields)}`);
      }
      assert.equal(await player.request('wait', { ms: 1 }), null);
    } finally {
      await player.close();
    }
  });

  test('open reports the movie and its start-up; ending the input ends browser and driver',
    { skip: missingInputs() }, async () => {
      const player = Player.start();
      const opened = await player.open();
      assert.ok(opened.url.endsWith('/Config.swf'), opened.url);
      assert.equal(opened.totalFrames, 3);
      assert.ok(opened.times.totalMs > 0);
      assert.deepEqual(await player.request('state'), {
        url: opened.url, framesLoaded: 3, totalFrames: 3,
      });
      assert.ok(alive(opened.browserPid));
      player.child.stdin.end();
      const exit = await player.exited;
      assert.equal(exit.code, 0);
      assert.ok(await gone(opened.browserPid), 'the browser outlived the driver');
      assert.equal(player.closed, null, 'a requested end is no "closed" event');
    });

  test('a browser that dies is reported as closed and the driver exits',
    { skip: missingInputs() }, async () => {
      const player = Player.start();
      const opened = await player.open();
      process.kill(opened.browserPid, 'SIGKILL');
      await player.until(() => player.closed, 'the closed event', 15000);
      assert.equal(player.closed.reason, 'browser exited');
      assert.equal((await player.exited).code, 0);
    });

  // prepare starts the browser (with a bridge, the player and the bridge
  // too) before the movie is known; open then plays the movie in it, its
  // variables and commands reaching the client as after an open alone.
  for (const [what, fields] of [
    ['with the bridge', () => ({ bridge: BRIDGE })],
    ['without a bridge', () => ({})],
    ['with a bridge that is not there', () => ({ bridge: `${BRIDGE}.missing` })],
  ]) {
    test(`prepare ${what}, then open, plays the movie`, { skip: missingInputs() }, async () => {
      const player = Player.start();
      try {
        assert.equal(await player.request('prepare', { headless: true, ...fields() }), null);
        const opened = await player.open();
        assert.ok(opened.url.endsWith('/Config.swf'), opened.url);
        assert.equal(opened.totalFrames, 3);
        // The player was warmed up on a clip and texts of its own, which
        // the movie never sees.
        assert.equal(await player.get('TolvWarmUp'), null);
        assert.doesNotMatch(await player.request('getAll'), /WarmUp|LineText/);
        await player.set('InstanceName', 'prepared');
        await player.entry('PrepareVars');
        assert.deepEqual(player.commands, [{ command: 'Notice', args: 'PrepareVars' }]);
        assert.equal(await player.get('InstanceName'), 'prepared');
        const again = await player.open();
        assert.equal(again.totalFrames, 3);
        assert.equal(await player.get('InstanceName') ?? '', '');
      } finally {
        await player.close();
      }
    });
  }

  test('a movie opened again starts afresh', { skip: missingInputs() }, async () => {
    const player = Player.start();
    try {
      await player.open();
      await player.set('InstanceName', 'before');
      const again = await player.open({ movie: MOVIE });
      assert.equal(again.totalFrames, 3);
      assert.equal(await player.get('InstanceName') ?? '', '');
    } finally {
      await player.close();
    }
  });
});
