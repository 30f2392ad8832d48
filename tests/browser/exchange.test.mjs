// The movie's contract with the node: filling it ("PopulateVars"), reading
// it back ("PrepareVars" and its notice), entry names it must ignore, and
// the commands its Configure and Cancel buttons send.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { AT, Player, isPrepareNotice, missingInputs, sleep } from './harness.mjs';

const THREE = [
  ['Score', '0', '42', '0'],
  ['PlayerName', '1', '/Session/Player', '0'],
  ['Greeting', '0', 'Hello, world', '1'],
];

describe('exchange with the node', { skip: missingInputs() }, () => {
  let player;
  before(() => { player = Player.start(); });
  after(() => player.close());
  beforeEach(() => player.open());

  test('three pairs filled in come back unchanged, listed in their order', async () => {
    await player.populate('Node A', THREE);
    assert.deepEqual(await player.listNames(), ['Score', 'PlayerName', 'Greeting']);
    const back = await player.readBack();
    assert.equal(back.instanceName, 'Node A');
    assert.equal(back.count, 3);
    assert.deepEqual(back.pairs, THREE);
    assert.deepEqual(player.commands, [{ command: 'Notice', args: 'PrepareVars' }]);
    await player.screenshot('populated.png');
  });

  test('an empty value stays empty through the exchange', async () => {
    const pairs = [['Blank', '0', '', '0'], ['After', '0', 'x', '1']];
    await player.populate('Node B', pairs);
    assert.deepEqual((await player.readBack()).pairs, pairs);
  });

  test('no pairs: an empty list, and PrepareVars answers NumEntries 0', async () => {
    await player.populate('Empty', []);
    assert.deepEqual(await player.listNames(), []);
    const back = await player.readBack();
    assert.equal(back.count, 0);
    assert.equal(back.instanceName, 'Empty');
  });

  test('PrepareVars without any PopulateVars reports an empty movie', async () => {
    const back = await player.readBack();
    assert.equal(back.count, 0);
  });

  test('entry names other than the three are ignored, letter case included', async () => {
    await player.populate('Node', THREE.slice(0, 1));
    for (const name of ['preparevars', 'PREPAREVARS', 'populatevars', 'Nothing', '']) {
      await player.entry(name);
    }
    assert.deepEqual(player.commands, [], 'no notice for a wrongly spelt PrepareVars');
    assert.deepEqual(await player.listNames(), ['Score'], 'no second PopulateVars');
    assert.deepEqual((await player.readBack()).pairs, THREE.slice(0, 1));
  });

  test('Configure sends Button/Configure and changes nothing by itself', async () => {
    await player.populate('Node', THREE);
    await player.click(AT.configure);
    await player.until(() => player.commands.length > 0, 'a command');
    await sleep(300);
    assert.deepEqual(player.commands, [{ command: 'Button', args: 'Configure' }]);
    assert.equal(await player.get('CurrentVars2'), 'Greeting');
  });

  test('Cancel sends only Button/Cancel', async () => {
    await player.populate('Node', THREE);
    await player.click(AT.cancel);
    await player.until(() => player.commands.length > 0, 'a command');
    await sleep(300);
    assert.deepEqual(player.commands, [{ command: 'Button', args: 'Cancel' }]);
    assert.ok(!player.commands.some(isPrepareNotice));
  });
});
