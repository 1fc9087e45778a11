// The WebAssembly module libraries driven through the JavaScript host
// (web/module-host/ModuleHost.mjs) as the native host layer drives the
// native ones: their format, the protocol through the record, the sound of
// both modules, an assertion ending the library, and the host sessions of
// tests/cross_target/sessions.txt rendered bit for bit as the native build
// renders them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { loadModuleFile } from '../../web/module-host/loadModuleFile.mjs';
import {
  DispatchCode, HostCode, kLongestText, ModuleLibraryExit, ModuleLibraryFault, ModuleLibraryTrap,
  PinDatatype, PinDirection, PinStatus,
} from '../../web/module-host/ModuleHost.mjs';
import { playSession, readSessions } from '../cross_target/sessions.mjs';

const kLibraries = { pulse_train: process.env.OV_PULSE_TRAIN_WASM, sampler: process.env.OV_SAMPLER_WASM };
const kSessions = new URL('../cross_target/sessions.txt', import.meta.url);

/** The sections of a .wasm file: {id, name (custom ones), payload}. */
function sections(bytes) {
  const found = [];
  let at = 8;
  const leb = () => {
    let value = 0;
    let shift = 0;
    for (;;) {
      const byte = bytes[at++];
      value |= (byte & 0x7f) << shift;
      if ((byte & 0x80) === 0) return value >>> 0;
      shift += 7;
    }
  };
  while (at < bytes.length) {
    const id = bytes[at++];
    const size = leb();
    const end = at + size;
    let name = null;
    if (id === 0) {
      const length = leb();
      name = new TextDecoder('latin1').decode(bytes.subarray(at, at + length));
      at += length;
    }
    found.push({ id, name, payload: bytes.subarray(at, end) });
    at = end;
  }
  return found;
}

const silent = { stderr: () => {} };
const isNaN32 = (bits) => (bits & 0x7f800000) === 0x7f800000 && (bits & 0x007fffff) !== 0;

test('each library exports main and what a host needs, and ends with the marker', async () => {
  for (const [name, path] of Object.entries(kLibraries)) {
    const bytes = readFileSync(path);
    const module = new WebAssembly.Module(bytes);
    const exports = Object.fromEntries(WebAssembly.Module.exports(module).map((e) => [e.name, e.kind]));
    assert.equal(exports.main, 'function', name);
    assert.equal(exports.memory, 'memory', name);
    assert.equal(exports.__indirect_function_table, 'table', name);
    assert.equal(exports.malloc, 'function', name);
    assert.equal(exports.free, 'function', name);
    const imports = WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`).sort();
    assert.deepEqual(imports, ['env.emscripten_notify_memory_growth', 'wasi_snapshot_preview1.fd_close',
      'wasi_snapshot_preview1.fd_seek', 'wasi_snapshot_preview1.fd_write',
      'wasi_snapshot_preview1.proc_exit'], name);
    const all = sections(bytes);
    const last = all[all.length - 1];
    assert.equal(last.name, 'ov_marker', name);
    assert.deepEqual([...last.payload], [...Buffer.from('OV_MODULE\0', 'latin1')], name);
    assert.ok(all.findIndex((s) => s.id === 10) < all.length - 1, `${name}: code before the marker`);
  }
});

test('the modules describe themselves and their pins through the record', async () => {
  const pulse = (await loadModuleFile(kLibraries.pulse_train, silent)).createModule();
  assert.equal(pulse.moduleProperties().name.length > 0, true);
  const pins = [0, 1, 2].map((i) => pulse.pinProperties(i));
  assert.equal(pins[2].name, '   Pulse Train Out');
  assert.equal(pins[1].datatypeExtra, 'Pos|Pos,Pos Only,Pos|Neg');
  assert.equal(pins[2].direction, PinDirection.Out);
  assert.equal(pulse.pinProperties(3), null);
  assert.equal(pulse.pinProperties(-1), null);
  const sampler = (await loadModuleFile(kLibraries.sampler, silent)).createModule();
  const properties = sampler.moduleProperties();
  assert.equal(properties.flags, 0x200);
  assert.equal(sampler.pinCount, 9);
  const max = sampler.pinProperties(8);
  assert.deepEqual([max.name, max.direction, max.datatype, max.defaultValue],
                   ['Max Sample ms', PinDirection.Setting, PinDatatype.Float, '5000']);
  for (const code of [11, 255, -1, DispatchCode.ReservedQueryA, DispatchCode.ReservedQueryB]) {
    assert.equal(sampler.dispatch(code), 0, `code ${code}`);
  }
  assert.equal(sampler.close(), 1);
  assert.equal(pulse.close(), 1);
});

test('a module asks the host for its clock and pins, and works without a callback', async () => {
  const library = await loadModuleFile(kLibraries.pulse_train, silent);
  const hosted = library.createModule({ startClock: 1000, hostPinCount: 2 });
  hosted.open();
  assert.deepEqual(hosted.requests.slice(0, 2).map((r) => r.code),
                   [HostCode.GetSampleClock, HostCode.GetPinCount]);
  assert.equal(hosted.queueEmpty(), true);
  hosted.updatePin(1004, 0, PinStatus.Streaming, 0);
  assert.equal(hosted.queueEmpty(), false);
  hosted.allocateBuffers(8);
  hosted.process(0, 8);
  assert.equal(hosted.queueEmpty(), true);
  const reports = hosted.requestsOf(HostCode.ReportPinStatus);
  assert.deepEqual(reports.map((r) => [r.index, r.value, r.ptr]).at(-1), [2, PinStatus.Streaming, 1004]);
  hosted.close();

  const alone = library.createModule({ callback: false });
  alone.open();
  alone.allocateBuffers(4);
  alone.process(0, 4);
  assert.equal(alone.requests.length, 0);
  assert.equal(alone.close(), 1);
});

test('the Sampler records 1 to 5 and plays them once, forwards and in reverse', async () => {
  const library = await loadModuleFile(kLibraries.sampler, silent);
  for (const [direction, expected] of [[0, [1, 2, 3, 4, 5, 0, 0]], [1, [5, 4, 3, 2, 1, 0, 0]]]) {
    const hosted = library.createModule();
    hosted.open();
    hosted.updatePin(0, 5, PinStatus.OneOff, direction);
    hosted.allocateBuffers(12);
    const input = [1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0];
    hosted.buffer(0).set(input);
    hosted.buffer(1).fill(0.5);
    hosted.buffer(3).set([1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]);
    hosted.buffer(2).set([0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1]);
    hosted.process(0, 12);
    assert.deepEqual([...hosted.buffer(7).subarray(5, 12)], expected, `direction ${direction}`);
    hosted.close();
  }
});

test('a failed assertion ends the library with its message', async () => {
  let stderr = '';
  const library = await loadModuleFile(kLibraries.pulse_train, { stderr: (text) => { stderr += text; } });
  const hosted = library.createModule();
  hosted.open();
  hosted.allocateBuffers(4);
  assert.throws(() => hosted.process(0, 0), ModuleLibraryExit);
  assert.match(stderr, /^Assertion failed: sampleFrames > 0, file ov_sdk\/OVModule_base\.cpp, line \d+\n$/);
});

test('a trap in the library is an error naming the library and the call, and it takes no more calls', async () => {
  const library = await loadModuleFile(kLibraries.sampler, { ...silent, name: 'sampler' });
  const hosted = library.createModule();
  hosted.open();
  hosted.allocateBuffers(16);
  hosted.setBuffer(0, 0xfffffff0);  // its Input read from past the end of its memory
  assert.throws(() => hosted.process(0, 16), (error) => error instanceof ModuleLibraryTrap &&
    error.call === 'Process' && /^sampler trapped in Process: .*out of bounds/.test(error.message));
  // Every later call gives the same error without entering the library; a
  // Close still lets the host forget the instance.
  assert.throws(() => hosted.queueEmpty(), ModuleLibraryTrap);
  assert.throws(() => library.createModule(), ModuleLibraryTrap);
  hosted.close();
  assert.ok(hosted.closed);
});

test('a text from the library is read no further than its memory and the longest text', async () => {
  const library = await loadModuleFile(kLibraries.pulse_train, silent);
  const size = library.memory.buffer.byteLength;
  new Uint8Array(library.memory.buffer).fill(0x41, size - 64);
  const long = library.malloc(kLongestText + 2);
  new Uint8Array(library.memory.buffer).fill(0x42, long, long + kLongestText + 2);
  const cases = [
    [size - 32, /runs to the end of its memory without its terminating zero/],
    [size + 8, /is outside its memory/],
    [long, new RegExp(`is longer than ${kLongestText} bytes`)],
  ];
  for (const [address, message] of cases) {
    assert.throws(() => library.text(address), (error) => error instanceof ModuleLibraryFault &&
      message.test(error.message), `text at ${address}`);
  }
  new Uint8Array(library.memory.buffer)[long + kLongestText] = 0;
  assert.equal(library.text(long).length, kLongestText);
  assert.throws(() => library.floats(size - 8, 4), ModuleLibraryFault);
});

test('a long ring grows the memory, and the host\'s buffers follow it', async () => {
  const library = await loadModuleFile(kLibraries.sampler, silent);
  const hosted = library.createModule();
  hosted.allocateBuffers(16);
  const before = library.memory.buffer.byteLength;
  hosted.setSampleRate(2e6);
  hosted.open();
  hosted.updatePinFloat(0, 8, PinStatus.OneOff, 10000);  // the longest ring: 2^24 frames, 64 MiB
  hosted.buffer(0).fill(0.25);
  hosted.buffer(3).fill(1);
  hosted.process(0, 16);
  const after = library.memory.buffer.byteLength;
  assert.ok(after > before && after >= (64 << 20), `memory ${before} -> ${after}`);
  hosted.buffer(3).fill(0);
  hosted.buffer(2).fill(1);
  hosted.buffer(1).fill(0.5);
  hosted.process(0, 16);
  assert.deepEqual([...hosted.buffer(7).subarray(0, 4)], [0.25, 0.25, 0.25, 0.25]);
  hosted.close();
});

// The native build's player renders the same sessions through the native
// libraries; its build tree is found through OV_NATIVE_BUILD_DIR.
test('the host sessions sound bit for bit as through the native build', async (t) => {
  const native = process.env.OV_NATIVE_BUILD_DIR;
  const player = native && join(native, 'tests', 'ov_session_player');
  if (!player || !existsSync(player)) {
    t.skip(`no native build at ${native}: build the linux-x86_64 preset first`);
    return;
  }
  const out = mkdtempSync(join(tmpdir(), 'ov-native-sessions-'));
  try {
    execFileSync(player, [kSessions.pathname, join(native, 'modules'), out]);
    const libraries = {};
    for (const session of readSessions(readFileSync(kSessions, 'latin1'))) {
      libraries[session.module] ??= await loadModuleFile(kLibraries[session.module], silent);
      const { samples, requests } = playSession(libraries[session.module], session);
      const file = readFileSync(join(out, `${session.name}.f32`));
      const expected = new Uint32Array(file.buffer, file.byteOffset, file.length / 4);
      assert.equal(samples.length, expected.length, session.name);
      for (let i = 0; i < samples.length; ++i) {
        // A NaN matches any NaN: which one an operation makes is the
        // processor's (and the engine's compiler's) choice.
        if (samples[i] === expected[i] || (isNaN32(samples[i]) && isNaN32(expected[i]))) continue;
        assert.fail(`${session.name}: sample ${i} is 0x${samples[i].toString(16)}, ` +
                    `0x${expected[i].toString(16)} natively`);
      }
      assert.equal(requests, readFileSync(join(out, `${session.name}.requests`), 'latin1'),
                   `${session.name}: the requests differ`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
