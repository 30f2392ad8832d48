// What the stage shows, checked on its pixels: the list's last row whole,
// the "Dictionary "/"Path" caption clear of the panel's border and centred
// over the check boxes; and the check boxes' response to a press.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { AT, Player, missingInputs, sleep } from './harness.mjs';

// Groups of consecutive pixel rows y0..y1 (downwards) that hold dark ink in
// columns x0..x1: [{ top, bottom }].
function inkLines(pixels, x0, x1, y0, y1) {
  const groups = [];
  for (let y = y0; y <= y1; y += 1) {
    if (pixels.darkInRow(y, x0, x1) === 0) continue;
    const last = groups[groups.length - 1];
    if (last && last.bottom === y - 1) last.bottom = y;
    else groups.push({ top: y, bottom: y });
  }
  return groups;
}

// Leftmost and rightmost dark columns in rows y0..y1.
function inkColumns(pixels, x0, x1, y0, y1) {
  let left = Infinity;
  let right = -Infinity;
  for (let y = y0; y <= y1; y += 1) {
    for (let x = x0; x <= x1; x += 1) {
      if (!pixels.dark(x, y)) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
    }
  }
  return { left, right, middle: (left + right) / 2 };
}

const CHECK_BOX_MIDDLE = 39;  // the boxes lie at x 30 to 48

describe('layout and check boxes', { skip: missingInputs() }, () => {
  let player;
  before(() => { player = Player.start(); });
  after(() => player.close());
  beforeEach(() => player.open());

  test('the 15th row shows its descenders whole, clear of the list\'s border', async () => {
    await player.populate('Rows', Array.from({ length: 15 }, () => ['gjpqy', '0', 'v', '0']));
    await sleep(200);
    const pixels = await player.pixels('list-rows.png');
    // Below rows 14 and 15, the list's bottom border: the first pixel row
    // dark all across the labels' columns.
    const [x0, x1] = [385, 410];
    let border = 400;
    while (border < 440 && pixels.darkInRow(border, x0, x1) < x1 - x0 + 1) border += 1;
    assert.ok(border < 440, 'the list\'s bottom border');
    const [row14, row15] = inkLines(pixels, x0, x1, 400, border - 1).slice(-2);
    assert.ok(row14 && row15, 'the text of rows 14 and 15');
    assert.ok(border - row15.bottom > 1, `a clear line between the last row (${JSON.stringify(row15)}) and the border (${border})`);
    // Its descenders as long as the row above's (give or take the pixel
    // that a row's fractional height shifts).
    assert.ok(row15.bottom - row15.top >= row14.bottom - row14.top - 1,
      `row 15 ${JSON.stringify(row15)} as tall as row 14 ${JSON.stringify(row14)}`);
  });

  test('the "Dictionary "/"Path" caption is centred over the check boxes, clear of the panel\'s border', async () => {
    await sleep(200);
    const pixels = await player.pixels('caption.png');
    const lines = inkLines(pixels, 0, 90, 240, 277);
    assert.equal(lines.length, 2, `two lines of caption: ${JSON.stringify(lines)}`);
    const panelBorder = 4;
    for (const [name, line] of [['Dictionary', lines[0]], ['Path', lines[1]]]) {
      const columns = inkColumns(pixels, 0, 90, line.top, line.bottom);
      assert.ok(columns.left >= panelBorder + 3, `${name} starts at x ${columns.left}, on the panel's border`);
      assert.ok(Math.abs(columns.middle - CHECK_BOX_MIDDLE) <= 3,
        `${name} centred at x ${columns.middle}, not over the boxes (${CHECK_BOX_MIDDLE})`);
    }
  });

  // The balloon's text is small and scaled: every letter of it is drawn,
  // the thin ones (i, l, I, T) too. Each letter below is a run of inked
  // columns of its own on the balloon's one line of text.
  test('small scaled text in the balloon shows every letter, thin ones included', async () => {
    const letters = Array.from({ length: 32 }, (_, i) => 'ilIT'[i % 4]);
    const text = letters.join(' ');
    await player.mascotIdle();
    await player.set('MistaMouse.MrMouseSays', text);
    await player.waitBalloon(text);
    await sleep(300);
    const pixels = await player.pixels('small-text.png');
    // Inside the balloon (x 200 to 480), its first line of text below the
    // top border (the first row inked nearly all across). Text this small
    // is grey rather than black: ink is anything clearly darker than the
    // balloon's white.
    const [x0, x1] = [200, 480];
    let top = 30;
    while (top < 60 && pixels.darkInRow(top, x0, x1) < (x1 - x0) / 2) top += 1;
    const inked = (x, y) => Math.max(...pixels.at(x, y)) < 200;
    let runs = 0;
    let inRun = false;
    for (let x = x0; x <= x1; x += 1) {
      let ink = false;
      for (let y = top + 4; y <= top + 16 && !ink; y += 1) ink = inked(x, y);
      if (ink && !inRun) runs += 1;
      inRun = ink;
    }
    assert.equal(runs, letters.length, `the letters of ${JSON.stringify(text)} below the border at ${top}`);
  });

  // Device text is coloured as it is drawn: each text in its own colour,
  // none left in the colour of the glyphs the player keeps.
  test('device text keeps its colours: the black title and balloon, the white button labels', async () => {
    await player.mascotIdle();
    await sleep(200);
    const pixels = await player.pixels('text-colours.png');
    const near = ([r, g, b], [er, eg, eb]) => Math.max(Math.abs(r - er), Math.abs(g - eg), Math.abs(b - eb)) < 40;
    for (const [what, [x0, y0, x1, y1], colour] of [
      ['the title "Brimvale Configuration"', [185, 112, 380, 180], [0, 0, 0]],
      ['the label "Configure"', [160, 448, 255, 470], [255, 255, 255]],
      ['the label "Cancel"', [330, 448, 395, 470], [255, 255, 255]],
      ['the welcome text in the balloon', [195, 40, 485, 92], [0, 0, 0]],
    ]) {
      let count = 0;
      for (let y = y0; y <= y1; y += 1) {
        for (let x = x0; x <= x1; x += 1) if (near(pixels.at(x, y), colour)) count += 1;
      }
      assert.ok(count >= 60, `${what}: ${count} pixels of ${JSON.stringify(colour)}`);
    }
  });

  test('pressing a check box toggles it; letting go changes nothing', async () => {
    for (const [box, name] of [[AT.flashVariableDict, 'FlashVariableDict'], [AT.valueDict, 'ValueDict']]) {
      for (const expected of ['1', '0']) {
        await player.press(box);
        const deadline = Date.now() + 2000;
        while (await player.get(`${name}.value`) !== expected) {
          assert.ok(Date.now() < deadline, `${name} is not ${expected} while pressed`);
          await sleep(30);
        }
        await player.release(box);
        await sleep(200);
        assert.equal(await player.get(`${name}.value`), expected, `${name} after letting go`);
      }
    }
  });
});
