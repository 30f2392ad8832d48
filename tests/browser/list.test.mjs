// The list of names: dragging a row to the trash can or onto the editor,
// and scrolling to names beyond the first fifteen (arrows, thumb, track,
// wheel).
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { AT, LIST, Player, missingInputs, sleep } from './harness.mjs';

const FOUR = [
  ['First', '0', 'one', '0'],
  ['Second', '1', 'two', '0'],
  ['Third', '0', 'three', '1'],
  ['Fourth', '1', 'four', '1'],
];

const many = (n) => Array.from({ length: n }, (_, i) => [`Name${i + 1}`, '0', `v${i + 1}`, '0']);

describe('the list of names', { skip: missingInputs() }, () => {
  let player;
  before(() => { player = Player.start(); });
  after(() => player.close());
  beforeEach(() => player.open());

  test('dragging the third name to the trash removes that pair; later names move up', async () => {
    await player.populate('List', FOUR);
    await player.drag(LIST.row(3), AT.trash);
    assert.deepEqual(await player.listNames(), ['First', 'Second', 'Fourth']);
    assert.deepEqual(await player.rowLabels(4), ['First', 'Second', 'Fourth', '']);
    const back = await player.readBack();
    assert.deepEqual(back.pairs, [FOUR[0], FOUR[1], FOUR[3]]);
    assert.equal(await player.get('TrashManIsReady'), 'false');
  });

  test('dropping a name on the Flash Variable field loads it into the editor', async () => {
    await player.populate('List', FOUR);
    await player.drag(LIST.row(3), AT.flashVariable);
    assert.equal(await player.get('FlashVariable'), 'Third');
    assert.equal(await player.get('Value'), 'three');
    assert.equal(await player.get('FlashVariableDict.value'), '0');
    assert.equal(await player.get('ValueDict.value'), '1');
    assert.equal(await player.listNames().then((n) => n.length), 4, 'the list keeps the name');
  });

  test('dropping a name on the Value field or on empty stage changes nothing', async () => {
    await player.populate('List', FOUR);
    for (const at of [AT.value, AT.nowhere]) {
      await player.drag(LIST.row(2), at);
      assert.equal(await player.get('FlashVariable') ?? '', '');
      assert.equal(await player.get('Value') ?? '', '');
      assert.deepEqual(await player.listNames(), FOUR.map((p) => p[0]));
    }
    assert.deepEqual((await player.readBack()).pairs, FOUR);
  });

  test('with 18 names the scroll bar reaches every name, 15 at a time', async () => {
    const pairs = many(18);
    await player.populate('Many', pairs);
    const names = pairs.map((p) => p[0]);
    assert.deepEqual(await player.listNames(), names);
    assert.deepEqual(await player.rowLabels(15), names.slice(0, 15));
    // One step down per press of the lower arrow, never past the last page.
    for (let first = 2; first <= 4; first += 1) {
      await player.click(LIST.down);
      assert.deepEqual(await player.rowLabels(15), names.slice(first - 1, first + 14));
    }
    await player.click(LIST.down);
    assert.deepEqual(await player.rowLabels(15), names.slice(3, 18), 'stops at the last name');
    // A row shown after scrolling is the right pair to drag away.
    await player.drag(LIST.row(15), AT.trash);
    assert.deepEqual(await player.listNames(), names.slice(0, 17));
    await player.click(LIST.up);
    await player.click(LIST.up);
    await player.click(LIST.up);
    assert.deepEqual(await player.rowLabels(15), names.slice(0, 15));
    await player.click(LIST.up);
    assert.deepEqual(await player.rowLabels(1), ['Name1'], 'stops at the first name');
  });

  test('dragging the scroll thumb to the bottom shows the last names', async () => {
    const pairs = many(30);
    await player.populate('Many', pairs);
    await player.drag(LIST.thumbTop, LIST.trackBottom, 8);
    assert.deepEqual(await player.rowLabels(15), pairs.slice(15).map((p) => p[0]));
  });

  // Each step: [what, the first name shown after it]. Three rows a wheel
  // notch, fifteen a press in the track, never past either end.
  test('the wheel over the list and a press in the track scroll it', async () => {
    const pairs = many(40);
    await player.populate('Many', pairs);
    const below = LIST.track(250);
    const above = LIST.track(30);
    for (const [what, act, first] of [
      ['a notch down', () => player.wheel(LIST.row(3)), 4],
      ['two notches down', async () => { await player.wheel(LIST.row(8)); await player.wheel(LIST.row(8)); }, 10],
      ['a notch over the editor, not the list', () => player.wheel(AT.value), 10],
      ['a notch up', () => player.wheel(LIST.row(1), -100), 7],
      ['a press below the thumb', () => player.click(below), 22],
      ['another, past the end', () => player.click(below), 26],
      ['a press above the thumb', () => player.click(above), 11],
      ['ten notches up, past the start', async () => { for (let i = 0; i < 10; i += 1) await player.wheel(LIST.row(1), -100); }, 1],
    ]) {
      await act();
      // The movie takes a notch up on its next frame.
      await sleep(250);
      assert.deepEqual(await player.rowLabels(1), [`Name${first}`], what);
    }
    assert.deepEqual((await player.readBack()).pairs, pairs, 'scrolling changes no pair');
  });

  test('Esc is Cancel', async () => {
    await player.populate('List', FOUR);
    await player.key('Escape');
    await player.until(() => player.commands.some((c) => c.command === 'Button' && c.args === 'Cancel'), 'Cancel');
  });
});
