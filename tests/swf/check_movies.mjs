// Independent check of the built movies: npm swf-parser must read every tag,
// and npm avm1-parser every action block (frame scripts, button conditions,
// clip events, function bodies) without an error or an unknown action; the
// header, frames and label are those the node and the player rely on.
//
// usage: node check_movies.mjs CONFIG.swf BRIDGE.swf
import fs from 'node:fs';
import assert from 'node:assert/strict';
import { parseSwf, swf } from 'swf-parser';
import { parseCfg } from 'avm1-parser';

const { TagType } = swf;
const RAW_ACTION = 256;
const ERROR_ACTION = 257;
const ERROR_FLOW = 0;

function checkCfg(cfg, where) {
  for (const block of cfg.blocks) {
    assert.notEqual(block.flow.type, ERROR_FLOW, `${where}: avm1-parser found damaged actions in block ${block.label}`);
    for (const action of block.actions) {
      assert.ok(action.action !== RAW_ACTION && action.action !== ERROR_ACTION,
        `${where}: avm1-parser does not know action ${JSON.stringify(action).slice(0, 80)}`);
      if (action.body) checkCfg(action.body, `${where} > function ${action.name || '(anonymous)'}`);
    }
    if (block.flow.body) checkCfg(block.flow.body, `${where} > with`);
  }
}

// Every tag, sprites' own tags included, with a path for messages.
function* walk(tags, where) {
  for (const [i, tag] of tags.entries()) {
    const here = `${where} tag ${i} (${TagType[tag.type]})`;
    yield [tag, here];
    if (tag.type === TagType.DefineSprite) yield* walk(tag.tags, `${here} >`);
  }
}

function checkMovie(file, expected) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(0, 3).toString('latin1'), 'FWS', `${file}: not an uncompressed SWF`);
  assert.equal(bytes.readUInt32LE(4), bytes.length, `${file}: header length`);
  const movie = parseSwf(new Uint8Array(bytes));
  const { header } = movie;
  assert.equal(header.swfVersion, expected.version, `${file}: version`);
  assert.deepEqual(header.frameSize, { xMin: 0, xMax: 550 * 20, yMin: 0, yMax: 500 * 20 }, `${file}: stage`);
  assert.equal(header.frameRate.epsilons, 12 * 256, `${file}: frame rate`);

  let blocks = 0;
  for (const [tag, where] of walk(movie.tags, file)) {
    assert.ok(tag.type !== TagType.Raw && tag.type !== TagType.RawBody, `${where}: swf-parser could not read it`);
    const found = [];
    if (tag.type === TagType.DoAction) found.push(tag.actions);
    if (tag.type === TagType.DefineButton) for (const c of tag.actions ?? []) found.push(c.actions);
    if (tag.type === TagType.PlaceObject) for (const c of tag.clipActions ?? []) found.push(c.actions);
    for (const actions of found) {
      checkCfg(parseCfg(actions), where);
      blocks += 1;
    }
  }
  assert.ok(blocks > 0, `${file}: no actions at all`);

  const top = movie.tags;
  const background = top.find((t) => t.type === TagType.SetBackgroundColor);
  assert.deepEqual(background?.color, { r: 0xA5, g: 0xC3, b: 0x00 }, `${file}: background colour`);
  // Frame numbers from ShowFrame tags: frame k is the one before the k-th ShowFrame.
  let frame = 1;
  const labels = {};
  for (const t of top) {
    if (t.type === TagType.ShowFrame) frame += 1;
    if (t.type === TagType.FrameLabel) labels[t.name] = frame;
  }
  assert.equal(frame - 1, expected.frames, `${file}: frames counted from ShowFrame tags`);
  assert.equal(header.frameCount, expected.frames, `${file}: frame count in the header`);
  assert.deepEqual(labels, expected.labels, `${file}: frame labels`);
  console.log(`${file}: version ${header.swfVersion}, ${bytes.length} bytes, ${blocks} action blocks parsed`);
}

// The names other parts rely on: the player driver and the browser tests
// reach the movie through them.
function checkNames(file) {
  const movie = parseSwf(new Uint8Array(fs.readFileSync(file)));
  const texts = new Map();
  for (const [tag] of walk(movie.tags, file)) {
    if (tag.type === TagType.DefineDynamicText) texts.set(tag.id, tag);
  }
  const rootNames = new Map();
  for (const t of movie.tags) {
    if (t.type === TagType.PlaceObject && t.name) rootNames.set(t.name, t);
  }
  for (const name of ['DaBox', 'FlashVariableDict', 'ValueDict', 'DaListBox', 'MistaMouse', 'TrashMan']) {
    assert.ok(rootNames.has(name), `${file}: no instance ${name} on the root`);
  }
  for (const variable of ['InstanceName', 'FlashVariable', 'Value']) {
    const field = [...rootNames.values()].map((p) => texts.get(p.characterId)).find((t) => t?.variableName === variable);
    assert.ok(field && !field.readonly, `${file}: no input field on the root bound to ${variable}`);
  }
  const exported = movie.tags.filter((t) => t.type === TagType.ExportAssets).flatMap((t) => t.assets.map((a) => a.name));
  assert.ok(exported.includes('FEEDME'), `${file}: the sound is not exported as FEEDME`);
}

const [configSwf, bridgeSwf] = process.argv.slice(2);
if (!configSwf || !bridgeSwf) {
  console.error('usage: node check_movies.mjs CONFIG.swf BRIDGE.swf');
  process.exit(2);
}
checkMovie(configSwf, { version: 5, frames: 3, labels: { ExternalEntryFrame: 2 } });
checkNames(configSwf);
checkMovie(bridgeSwf, { version: 8, frames: 1, labels: {} });
