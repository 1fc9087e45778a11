// The patch engine built for the page (patch_engine.wasm) driven through the
// page's side of it (web/playground/PatchHost.mjs) under node, as the
// playground's audio thread drives it: the controls it refuses once it holds
// as many changes as it can, the engine's texts read only within bounds, and
// the library calls it tells a watcher of (the page names a call that does
// not return by them).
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

test('the watcher is told each call into a library before it is made; the per-block ones once, or every time when asked', () => {
  const start = ['-1 pulse_train instantiation', '-1 pulse_train main', '-1 pulse_train GetModuleProperties',
                 '-1 pulse_train GetPinProperties', '-1 pulse_train Close', '0 pulse_train main',
                 '0 pulse_train SetSampleRate', '0 pulse_train SetBlockSize', '0 pulse_train Open',
                 '0 pulse_train GetPinProperties'];
  const watched = (everyCall) => {
    const told = [];
    const host = new PatchHost(engine, libraries, {}, (instance, module, call) => told.push(`${instance} ${module} ${call}`));
    assert.deepEqual(host.load(patch), { ok: true });
    host.start();
    host.watchEveryCall = everyCall;
    assert.equal(host.setPinAt(0, 1, 2, 100), true);
    assert.equal(host.setPinAt(0, 1, 1, 300), true);
    while (host.renderBlock() > 0);
    host.stop();
    assert.deepEqual(told.slice(0, start.length), start);
    assert.equal(told[told.length - 1], '0 pulse_train Close');
    const count = (call) => told.filter((entry) => entry === `0 pulse_train ${call}`).length;
    return { order: told.slice(start.length, -1), process: count('Process'), events: count('AddEvent') };
  };
  // The patch's own settings reach the instance in its first block, before it processes.
  assert.deepEqual(watched(false), { order: ['0 pulse_train AddEvent', '0 pulse_train Process'], process: 1, events: 1 });
  const every = watched(true);
  assert.equal(every.process, 10, 'ten blocks of 64 frames');
  assert.ok(every.events >= 3, `${every.events} events: the settings and both changes`);
});
