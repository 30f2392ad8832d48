// The node's refusal of Configure, "You must enter an instance name.", as
// the user meets it: it stands in the balloon over help texts until the
// user's next edit or button, also while the mascot is away or gone.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { AT, MASCOT, Player, WELCOME, isPrepareNotice, missingInputs, sleep } from './harness.mjs';

const REFUSED = 'You must enter an instance name.';
const ADD_HELP = 'Click the add button to add your created Flash Variable to the list.  All flash variables must be unique.';
const PAIRS = [['Score', '0', '42', '0']];

// A point inside the balloon's white, clear of its text.
const IN_BALLOON = [470, 50];

// What the node does on "Button"/"Configure": the entry action, its notice,
// the instance name read back, and, when it is empty, the message written
// into the balloon.
async function configureAsTheNode(player) {
  const before = player.commands.length;
  await player.click(AT.configure);
  await player.until(() => player.commands.slice(before).some((c) => c.command === 'Button' && c.args === 'Configure'),
    'Button/Configure');
  await player.entry('PrepareVars');
  await player.until(() => player.commands.slice(before).some(isPrepareNotice), 'Notice/PrepareVars');
  assert.equal(await player.get('InstanceName') ?? '', '', 'the movie reports an empty instance name');
  await player.set('MistaMouse.MrMouseSays', REFUSED);
}

async function stays(player, text, what) {
  await sleep(250);
  assert.equal(await player.balloon(), text, what);
}

async function waitFor(player, name, value, what, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs;
  while (await player.get(name) !== value) {
    assert.ok(Date.now() < deadline, `${what}: ${name} is not ${value}`);
    await sleep(30);
  }
}

function balloonShown(pixels) {
  const [r, g, b] = pixels.at(...IN_BALLOON);
  return r > 240 && g > 240 && b > 240;
}

describe('the refusal of an empty instance name', { skip: missingInputs() }, () => {
  let player;
  before(() => { player = Player.start(); });
  after(() => player.close());
  beforeEach(async () => {
    await player.open();
    await player.populate('', PAIRS);
  });

  test('stays when the pointer leaves Configure, passes over help and over the mascot', async () => {
    await player.mascotIdle();
    await configureAsTheNode(player);
    await player.waitBalloon(REFUSED);
    await player.move(AT.nowhere);
    await stays(player, REFUSED, 'the pointer left Configure');
    for (const at of [AT.add, AT.instanceNameLabel, AT.trash, MASCOT, AT.nowhere]) {
      await player.move(at);
      await stays(player, REFUSED, `the pointer at ${at}`);
    }
    // Clicking into a field is no edit yet.
    await player.click(AT.instanceName);
    await stays(player, REFUSED, 'a click into the field');
  });

  for (const [what, act, after] of [
    ['typing into the instance name', async (p) => { await p.fill(AT.instanceName, 'N'); }, WELCOME],
    ['typing into Flash Variable', async (p) => { await p.fill(AT.flashVariable, 'x'); }, WELCOME],
    ['ticking a box', async (p) => { await p.click(AT.valueDict); }, WELCOME],
    ['pressing Add', async (p) => { await p.click(AT.add); }, ADD_HELP],
  ]) {
    test(`ends with the user's next edit or button: ${what}`, async () => {
      await player.mascotIdle();
      await configureAsTheNode(player);
      await player.waitBalloon(REFUSED);
      await act(player);
      await player.waitBalloon(after, `the balloon after ${what}`);
      // Help texts come back with it.
      await player.move(AT.add);
      await player.waitBalloon(ADD_HELP, 'help after the message');
    });
  }

  test('Configure pressed again with the name still empty shows it again', async () => {
    await player.mascotIdle();
    await configureAsTheNode(player);
    await player.waitBalloon(REFUSED);
    await configureAsTheNode(player);
    await player.move(AT.nowhere);
    await stays(player, REFUSED, 'the second refusal');
  });

  test('once the mascot has left, a balloon of its own shows it until the next edit', async () => {
    await player.mascotIdle();
    for (let i = 0; i < 4; i += 1) await player.click(MASCOT);
    await waitFor(player, 'MistaMouse.State', 'gone', 'the mascot leaving', 10000);
    assert.ok(!balloonShown(await player.pixels('message-before.png')), 'no balloon once the mascot has gone');

    await configureAsTheNode(player);
    await waitFor(player, 'MessageBalloon._visible', 'true', 'the message balloon');
    assert.equal(await player.get('MessageBalloon.Says'), REFUSED);
    await player.move(AT.nowhere);
    await sleep(250);
    assert.ok(balloonShown(await player.pixels('message-shown.png')), 'the balloon is on the stage');

    await player.fill(AT.instanceName, 'Named');
    await waitFor(player, 'MessageBalloon._visible', 'false', 'the message balloon after an edit');
    assert.ok(!balloonShown(await player.pixels('message-ended.png')), 'the balloon has gone with the message');
    await player.move(AT.add);
    await sleep(250);
    assert.equal(await player.get('MessageBalloon._visible'), 'false', 'help stays quiet without the mascot');
  });

  test('while the mascot walks in, the balloon of its own shows it; then the mascot does', async () => {
    assert.equal(await player.get('MistaMouse.State'), 'in');
    await player.set('MistaMouse.MrMouseSays', REFUSED);
    await waitFor(player, 'MessageBalloon._visible', 'true', 'the message balloon');
    await player.mascotIdle();
    await waitFor(player, 'MessageBalloon._visible', 'false', 'the message balloon once the mascot is in');
    await stays(player, REFUSED, 'the mascot\'s balloon');
  });
});
