// Editing pairs with the Add and Overwrite buttons as a user does: typing
// into the fields, ticking the boxes, reading back what the node would get.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { AT, Player, missingInputs } from './harness.mjs';

const DUPLICATE = 'There is already a variable with that name and therefore I cannot add it to the list.  ' +
  'If you would like to overwrite the current data for that variable, click the overwrite button.';
const MISSING = 'This Flash Variable does not exist in the list.  ' +
  'If you would like to add this value to the list, please click the add button.';

const ADD_HELP = 'Click the add button to add your created Flash Variable to the list.  All flash variables must be unique.';

const START = [
  ['Score', '0', '42', '0'],
  ['Player', '1', '/Session/Player', '1'],
];

describe('editing pairs', { skip: missingInputs() }, () => {
  let player;
  before(() => { player = Player.start(); });
  after(() => player.close());
  beforeEach(async () => {
    await player.open();
    await player.populate('Editor', START);
    await player.mascotIdle();
  });

  async function editor(name, value) {
    await player.fill(AT.flashVariable, name);
    await player.fill(AT.value, value);
  }

  // A box never touched has no value: the node reads an empty flag as 0.
  for (const [boxes, clicks, flags] of [
    ['untouched boxes', [], ['', '']],
    ['both boxes ticked', [AT.flashVariableDict, AT.valueDict], ['1', '1']],
    ['the value box ticked twice', [AT.valueDict, AT.valueDict], ['', '0']],
  ]) {
    test(`Add with ${boxes} appends the pair with flags ${JSON.stringify(flags)}`, async () => {
      await editor('Level', '7');
      for (const at of clicks) await player.click(at);
      await player.click(AT.add);
      assert.deepEqual(await player.listNames(), ['Score', 'Player', 'Level']);
      assert.equal(await player.get('FlashVariable'), '', 'the fields are emptied');
      assert.equal(await player.get('Value'), '');
      const back = await player.readBack();
      assert.deepEqual(back.pairs, [...START, ['Level', flags[0], '7', flags[1]]]);
    });
  }

  test('Add with an empty field does nothing and says nothing', async () => {
    for (const [name, value] of [['OnlyName', ''], ['', 'OnlyValue']]) {
      await player.open();
      await player.populate('Editor', START);
      await player.mascotIdle();
      if (name) await player.fill(AT.flashVariable, name);
      if (value) await player.fill(AT.value, value);
      await player.click(AT.add);
      assert.deepEqual(await player.listNames(), ['Score', 'Player']);
      // Still over the button: its help, not a message, is in the balloon.
      assert.equal(await player.balloon(), ADD_HELP);
    }
  });

  test('Add of a name already listed shows the message and changes nothing', async () => {
    await editor('Player', 'other');
    await player.click(AT.add);
    assert.equal(await player.balloon(), DUPLICATE);
    assert.deepEqual(await player.listNames(), ['Score', 'Player']);
    assert.equal(await player.get('FlashVariable'), 'Player', 'the fields keep the text');
    assert.deepEqual((await player.readBack()).pairs, START);
  });

  test('Add of a name that differs only in letter case is a new pair', async () => {
    await editor('score', '1');
    await player.click(AT.add);
    assert.deepEqual(await player.listNames(), ['Score', 'Player', 'score']);
    assert.deepEqual((await player.readBack()).pairs.map((p) => p[0]), ['Score', 'Player', 'score']);
  });

  test('Overwrite of a listed name replaces its value and flags, the list unchanged', async () => {
    await editor('Score', '99');
    await player.click(AT.valueDict);
    await player.click(AT.overwrite);
    assert.deepEqual(await player.listNames(), ['Score', 'Player']);
    assert.equal(await player.get('Value'), '');
    assert.deepEqual((await player.readBack()).pairs, [['Score', '', '99', '1'], START[1]]);
  });

  test('Overwrite of a name not listed shows the message and changes nothing', async () => {
    await editor('Nobody', '1');
    await player.click(AT.overwrite);
    assert.equal(await player.balloon(), MISSING);
    assert.deepEqual((await player.readBack()).pairs, START);
  });

  test('the instance name typed by the user is read back', async () => {
    await player.click(AT.instanceName);
    await player.key('End');
    await player.type(' 2');
    assert.equal((await player.readBack()).instanceName, 'Editor 2');
  });

  // The ring left of each field, at its middle: blue while the field has
  // the keyboard, the panel's green otherwise.
  test('the field with the keyboard shows a ring; Tab moves it', async () => {
    const ringAt = ([, y]) => [157, y];
    const ringed = (pixels, at) => {
      const [r, g, b] = pixels.at(...ringAt(at));
      return b > r + 60 && b > g;
    };
    const fields = [['Instance Name', AT.instanceName], ['Flash Variable', AT.flashVariable], ['Value', AT.value]];
    for (const [step, act, focused] of [
      ['nothing clicked yet', async () => {}, null],
      ['a click in Value', () => player.click(AT.value), 'Value'],
      ['Tab', () => player.key('Tab'), 'Flash Variable'],
      ['Tab again', () => player.key('Tab'), 'Value'],
      ['a click in Instance Name', () => player.click(AT.instanceName), 'Instance Name'],
    ]) {
      await act();
      await player.wait(200);
      const pixels = await player.pixels('focus.png');
      for (const [name, at] of fields) {
        assert.equal(ringed(pixels, at), name === focused, `${step}: ${name}`);
      }
    }
  });

  // A pressed box takes the keyboard (a ring left of it, at x 26) and Space
  // toggles it; Tab goes on to Flash Variable as from anywhere else, and a
  // field with the keyboard takes its blanks as text.
  test('a pressed check box takes the keyboard: Space toggles it, Tab goes on to Flash Variable', async () => {
    const blue = (pixels, [x, y]) => {
      const [r, g, b] = pixels.at(x, y);
      return b > r + 60 && b > g;
    };
    const rings = [
      ['Flash Variable box', [26, AT.flashVariableDict[1]]], ['Value box', [26, AT.valueDict[1]]],
      ['Flash Variable', [157, AT.flashVariable[1]]], ['Value', [157, AT.value[1]]],
    ];
    for (const [step, act, ringed, boxes, typed] of [
      ['a press on the Value box', () => player.click(AT.valueDict), 'Value box', ['', '1'], ''],
      ['Space', () => player.key('Space'), 'Value box', ['', '0'], ''],
      ['Space again', () => player.key('Space'), 'Value box', ['', '1'], ''],
      ['a press on the Flash Variable box', () => player.click(AT.flashVariableDict), 'Flash Variable box', ['1', '1'], ''],
      ['Space there', () => player.key('Space'), 'Flash Variable box', ['0', '1'], ''],
      ['Tab', () => player.key('Tab'), 'Flash Variable', ['0', '1'], ''],
      ['blanks typed in the field', () => player.type('a b '), 'Flash Variable', ['0', '1'], 'a b '],
    ]) {
      await act();
      await player.wait(200);
      assert.deepEqual([await player.get('FlashVariableDict.value') ?? '', await player.get('ValueDict.value') ?? ''],
        boxes, `${step}: the boxes`);
      assert.equal(await player.get('FlashVariable') ?? '', typed, `${step}: Flash Variable`);
      const pixels = await player.pixels('box-focus.png');
      for (const [name, at] of rings) assert.equal(blue(pixels, at), name === ringed, `${step}: the ring of ${name}`);
    }
  });
});
