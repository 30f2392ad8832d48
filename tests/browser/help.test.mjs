// The keyboard and the mascot: Tab order between the two editor fields,
// help texts on hover, the mascot's answers to clicks and its exit.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { AT, MASCOT, Player, WELCOME, missingInputs, sleep } from './harness.mjs';

const HELP = [
  ['instanceNameLabel', 'The instance name is required and must be unique from all other instance names in your workflow.'],
  ['flashVariableLabel', 'The Flash Variable is the actual Flash variable name that you want the below value to be associated with.'],
  ['valueLabel', 'The value can be anything that you want to set the global flash variable to.'],
  ['dictionaryCaption', 'If you want either the Flash Variable namd or the Value to come from the Global Dictionary, just specify their paths in the provided inputs and check their associated box.'],
  ['add', 'Click the add button to add your created Flash Variable to the list.  All flash variables must be unique.'],
  ['overwrite', 'Click the overwrite button to overwrite the values of an already existing Flash Variable.'],
  ['configure', 'Click the configure button to save all of your changes to the configuration.'],
  ['cancel', 'Click the cancel button to discard all changes made.'],
  ['trash', 'This is Oscar.  He will dispose of all the variables that you want to trash.'],
];

const TEASES = ["Hey, don't touch me!", 'Stop that!', 'Keep your mind on the task at hand!',
  "Don't you have something better to do?", 'You wish.'];

describe('keyboard and mascot', { skip: missingInputs() }, () => {
  let player;
  before(() => { player = Player.start(); });
  after(() => player.close());
  beforeEach(async () => {
    await player.open();
    await player.mascotIdle();
  });

  test('the welcome text shows once the mascot has walked in', async () => {
    assert.equal(await player.balloon(), WELCOME);
    assert.equal(await player.get('MrMouseSays'), WELCOME);
  });

  // Each field keeps what was typed before: the focus moves with the caret
  // at the end of the text, and the player's own tab order takes no part.
  test('Tab and Shift+Tab move between Flash Variable and Value, wrapping', async () => {
    await player.fill(AT.flashVariable, 'a');
    await player.key('Tab');
    await player.type('b');
    await player.key('Tab');
    await player.type('c');
    await player.key('Shift+Tab');
    await player.type('d');
    await player.key('Shift+Tab');
    await player.type('e');
    assert.equal(await player.get('FlashVariable'), 'ace');
    assert.equal(await player.get('Value'), 'bd');
  });

  test('Tab from the instance name goes to Flash Variable', async () => {
    await player.fill(AT.instanceName, 'N');
    await player.key('Tab');
    await player.type('x');
    assert.equal(await player.get('FlashVariable'), 'x');
    assert.equal(await player.get('InstanceName'), 'N');
  });

  test('hovering an element shows its help text; moving off brings back the welcome', async () => {
    for (const [element, text] of HELP) {
      await player.move(AT[element]);
      await player.waitBalloon(text, element);
      await player.move(AT.nowhere);
      await player.waitBalloon(WELCOME, `welcome after ${element}`);
    }
  });

  test('hovering the mascot teases; four clicks send it away and help goes quiet', async () => {
    await player.move(MASCOT);
    await sleep(100);
    assert.ok(TEASES.includes(await player.balloon()), await player.balloon());
    const answers = [];
    for (let i = 0; i < 3; i += 1) {
      await player.click(MASCOT);
      answers.push(await player.balloon());
    }
    assert.deepEqual(answers, ["That's enough of that.", 'Your really starting to piss me off.',
      "One more time buddy, and I'm leaving."]);
    await player.click(MASCOT);
    assert.equal(await player.balloon(), "I can see I'm not needed here.");
    const deadline = Date.now() + 10000;
    while ((await player.get('MistaMouse.State')) !== 'gone') {
      assert.ok(Date.now() < deadline, 'the mascot did not leave');
      await sleep(100);
    }
    assert.equal(await player.get('MistaMouse._visible'), 'false');
    await player.move(AT.add);
    await sleep(200);
    assert.equal(await player.balloon(), '', 'no help once the mascot has gone');
  });
});
