// The playground's audio thread (web/playground/playground-processor.js)
// under node, driven as an AudioWorklet drives it: process() 128 frames at a
// time, with a live input, two outputs, a recording and timed controls. Its
// per-block path makes no garbage: what the heap gained over many blocks,
// garbage collected on the way included, stays within a margin far below
// what one object per block would add.
// Run with --expose-gc.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import v8 from 'node:v8';

const compile = (path) => new WebAssembly.Module(readFileSync(path));
const engine = compile(process.env.OV_PATCH_ENGINE_WASM);
const libraries = {
  pulse_train: compile(process.env.OV_PULSE_TRAIN_WASM),
  sampler: compile(process.env.OV_SAMPLER_WASM),
};

// What the page's side sees of the worklet's scope: a port that counts what
// is posted (keeping nothing, as the real one copies), the context's frame.
const posted = { scopes: 0, applied: 0, refused: 0, recordedFrames: 0, errors: [] };
class Port {
  constructor() { this.onmessage = null; }
  postMessage(message) {
    if (message.error) posted.errors.push(message.error);
    if (message.scope) ++posted.scopes;
    if (message.recorded) posted.recordedFrames += message.recorded.channels[0].length;
    // The controls told back, in either of the shapes the page has read.
    if (message.appliedCount !== undefined) posted.applied += message.appliedCount;
    else if (message.applied) posted.applied += message.applied.length;
    if (message.refusedCount !== undefined) posted.refused += message.refusedCount;
    else if (message.refused) posted.refused += message.refused.length;
  }
}
let Processor = null;
globalThis.AudioWorkletProcessor = class { constructor() { this.port = new Port(); } };
globalThis.registerProcessor = (name, processor) => { Processor = processor; };
globalThis.currentFrame = 0;
await import('../../web/playground/playground-processor.js');

// Blocks of 96 frames played 128 at a time: the spans move across the
// engine's blocks. The pulse train is fed live; the Sampler records a level
// and is gated by the pulses.
const patch = JSON.stringify({
  block: 96, length: 48000 * 600,
  instances: {
    crossings: { module: 'pulse_train', settings: { Mode: 'Pos|Neg' } },
    sampler: { module: 'sampler', inputs: { Input: 0.25, Record: 1 }, settings: { Monitor: 'On' } },
  },
  cables: [{ from: 'crossings.Pulse Train Out', to: 'sampler.Gate' }],
  outputs: { 'sampler.Output': 'sampler.wav', 'crossings.Pulse Train Out': 'pulses.wav' },
});

/** Bytes the heap took while `run` ran, those collected on the way included
 *  (less what measuring takes itself). */
function allocatedBy(run) {
  return heapTakenBy(run) - heapTakenBy(() => {});
}

function heapTakenBy(run) {
  globalThis.gc();
  const profiler = new v8.GCProfiler();
  profiler.start();
  const before = v8.getHeapStatistics().used_heap_size;
  run();
  const after = v8.getHeapStatistics().used_heap_size;
  const collected = profiler.stop().statistics.reduce((sum, { beforeGC, afterGC }) =>
    sum + beforeGC.heapStatistics.usedHeapSize - afterGC.heapStatistics.usedHeapSize, 0);
  return after - before + collected;
}

test("the audio thread's blocks make no garbage", () => {
  const processor = new Processor({ processorOptions: {
    engine, libraries, sounds: {}, patch, origin: 'patch.json', live: { instance: 0, pin: 0 }, recordOutput: true,
  } });
  assert.deepEqual(posted.errors, []);
  const input = new Float32Array(128);
  const inputs = [[input]];
  const outputs = [[new Float32Array(128), new Float32Array(128)]];
  let frame = 0;
  let pulses = 0;
  let ended = 0;  // blocks after which the processor asked not to be called again
  const play = (blocks) => {
    for (let b = 0; b < blocks; ++b) {
      for (let i = 0; i < 128; ++i) input[i] = ((frame + i) % 200) < 100 ? 0.5 : -0.5;
      if (processor.process(inputs, outputs) !== true) ++ended;
      for (let i = 0; i < 128; ++i) if (outputs[0][1][i] !== 0) ++pulses;
      frame += 128;
    }
  };
  // Controls due while the blocks below play: each waits in the queue for
  // its block, and is told back once applied.
  let sent = 0;
  const send = (count, from, spacing) => {
    for (let k = 0; k < count; ++k) {
      processor.port.onmessage({ data: { setLevel: { instance: 1, pin: 0, level: (k % 5) / 10 },
                                         at: from + spacing * k, id: ++sent } });
    }
  };
  // First, blocks with many controls, for the code on the path to be
  // compiled. Then the least any of a few stretches took: the compiler's work
  // on code that became hot late falls in one of them, garbage made per
  // block in each.
  const kWarmUp = 32000;
  for (let round = 0; round < kWarmUp / 1000; ++round) {
    send(500, frame, 256);
    play(1000);
  }
  const appliedBefore = posted.applied;
  const kMeasured = 12000;  // blocks a stretch: 32 s at 48 kHz
  let allocated = Infinity;
  for (let stretch = 0; stretch < 3; ++stretch) {
    send(kMeasured / 8, frame, 1024);
    const taken = allocatedBy(() => play(kMeasured));
    allocated = Math.min(allocated, taken);
  }
  assert.deepEqual(posted.errors, []);
  assert.equal(ended, 0);
  assert.equal(posted.applied, sent, 'every control is applied and told back');
  assert.equal(posted.applied - appliedBefore, 3 * kMeasured / 8, 'every control is applied and told back');
  assert.equal(posted.refused, 0);
  assert.ok(posted.scopes >= Math.floor((kWarmUp + 3 * kMeasured) * 128 / 1024) - 1, `${posted.scopes} scopes`);
  assert.ok(posted.recordedFrames >= (kWarmUp + 3 * kMeasured) * 128 - 8192, `${posted.recordedFrames} frames recorded`);
  assert.ok(pulses > 0, 'the live input reaches the pulse train');
  // One small object (16 bytes or more) per block would be 192 KB here.
  const kMargin = 96 * 1024;
  assert.ok(allocated < kMargin, `${allocated} bytes allocated over ${kMeasured} blocks (${(allocated / kMeasured).toFixed(1)} per block)`);
});
