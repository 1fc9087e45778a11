// The patch engine built for the page (patch_engine.wasm) driven through the
// page's side of it (web/playground/PatchHost.mjs) under node, as the
// playground's audio thread drives it: the controls it refuses once it holds
// as many changes as it can, and the engine's texts read only within bounds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { PatchHost } from '../../web/playground/PatchHost.mjs';

const compile = (path) => new WebAssembly.Module(readFileSync(path));
const engine = compile(process.env.OV_PATCH_ENGINE_WASM);
const libraries = { pulse_train: compile(process.env.OV_PULSE_TRAIN_WASM) };
const kMostPendingChanges = 256;  // PatchEngine's queue

const patch = JSON.stringify({
  block: 64, length: 640,
  instances: { pt: { module: 'pulse_train', inputs: { 'Signal In': 0.5 }, settings: { Mode: 'Pos|Neg' } } },
  outputs: { 'pt.Pulse Train Out': 'pulses.wav' },
});

test('a control beyond a full queue is refused and not played; once the queue drains, controls play', () => {
  const host = new PatchHost(engine, libraries);
  assert.deepEqual(host.load(patch), { ok: true });
  host.start();
  for (let i = 0; i < kMostPendingChanges; ++i) assert.equal(host.setPinAt(0, 1, 2, 320), true, `change ${i}`);
  const pulses = [];
  for (let block = 0; block < 10; ++block) {
    const start = host.position;
    const taken = host.setLevelAt(0, 0, block % 2 === 0 ? -0.5 : 0.5, start + 10);
    assert.equal(taken, start > 320, `block ${block}`);
    const frames = host.renderBlock();
    host.output(0, frames).forEach((sample, i) => { if (sample !== 0) pulses.push(start + i); });
  }
  host.stop();
  assert.deepEqual(pulses, [394, 458, 522, 586]);
});

test("the engine's texts are read to their end, within the memory and a length", () => {
  const host = new PatchHost(engine, libraries);
  const loaded = host.load('{"instances": {"x": {"module": "nowhere"}}}', 'bad.json');
  assert.equal(loaded.ok, false);
  assert.match(loaded.error, /nowhere/);
  const bytes = host.bytes();
  bytes.fill(0x61, bytes.length - 8);  // no end before the memory's
  assert.throws(() => host.cString(bytes.length - 8), /no end within 8 bytes/);
  assert.throws(() => host.cString(bytes.length + 100), /no end within 0 bytes/);
  const long = host.exports.ov_patch_malloc(70000) >>> 0;
  host.bytes().fill(0x61, long, long + 70000);
  assert.throws(() => host.cString(long), /no end within 65537 bytes/);
  host.bytes()[long + 65536] = 0;
  assert.equal(host.cString(long).length, 65536);
});
