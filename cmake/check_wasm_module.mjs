// The test ov_add_module_test gives a wasm32 module library: the library,
// loaded under node by the SDK's JavaScript module host (module-host/, the
// host browsers use as well), is held to what a JavaScript host needs of it.
// A GoogleTest program cannot load a WebAssembly module, so the project's
// own tests run on the native targets; this checks the .wasm file itself:
//   - its exports are those the module host calls (main, memory, malloc,
//     free, the function table, _initialize), its imports only the system
//     calls an assertion message and the end of a run need, and the file
//     ends with the custom section "ov_marker" holding "OV_MODULE" and its
//     zero byte;
//   - main gives a record the host drives: the module describes itself and
//     its pins, opens, renders, and closes;
//   - a render cut into uneven blocks gives the same samples, bit for bit,
//     as the same render in even blocks, with pin changes inside them.
// Prints one line per check; exits with 1 when one fails.
//
// usage: node check_wasm_module.mjs LIBRARY.wasm
import { readFileSync } from 'node:fs';

import {
  DispatchCode, PinDatatype, PinDirection, PinStatus, loadModuleLibrary,
} from './module-host/ModuleHost.mjs';

const path = process.argv[2];
if (!path || process.argv.length !== 3) {
  console.error('usage: node check_wasm_module.mjs LIBRARY.wasm');
  process.exit(2);
}

let failed = 0;
function check(what, passed, detail = '') {
  console.log(`${passed ? 'ok' : 'FAIL'}: ${what}${!passed && detail ? ` (${detail})` : ''}`);
  if (!passed) failed += 1;
  return passed;
}

/** The sections of a .wasm file, in order: {id, name (of a custom one), payload}. */
function sections(bytes) {
  const found = [];
  let at = 8;
  const leb = () => {
    let value = 0;
    for (let shift = 0; at < bytes.length; shift += 7) {
      const byte = bytes[at++];
      value += (byte & 0x7f) * 2 ** shift;
      if ((byte & 0x80) === 0) return value;
    }
    throw new Error('the file ends inside a section header');
  };
  while (at < bytes.length) {
    const id = bytes[at++];
    const end = leb() + at;
    if (end > bytes.length) throw new Error('a section runs past the end of the file');
    let name = null;
    if (id === 0) {
      const length = leb();
      name = Buffer.from(bytes.subarray(at, at + length)).toString('latin1');
      at += length;
    }
    found.push({ id, name, payload: bytes.subarray(at, end) });
    at = end;
  }
  return found;
}

const bytes = readFileSync(path);
let wasmModule;
try {
  wasmModule = new WebAssembly.Module(bytes);
} catch (error) {
  check(`${path} is a WebAssembly module`, false, error.message);
  process.exit(1);
}

// The file.
const exports = WebAssembly.Module.exports(wasmModule).map((e) => e.name).sort();
const needed = ['__indirect_function_table', '_initialize', 'free', 'main', 'malloc', 'memory'];
check('exports what the module host calls: ' + needed.join(', '),
      needed.every((name) => exports.includes(name)), `exports: ${exports.join(', ')}`);
const allowedImports = new Set([
  'env.emscripten_notify_memory_growth', 'wasi_snapshot_preview1.fd_write',
  'wasi_snapshot_preview1.fd_seek', 'wasi_snapshot_preview1.fd_close',
  'wasi_snapshot_preview1.proc_exit',
]);
const imports = WebAssembly.Module.imports(wasmModule).map((i) => `${i.module}.${i.name}`);
const foreign = imports.filter((name) => !allowedImports.has(name));
check('imports nothing but the system calls of an assertion and the end of a run',
      foreign.length === 0, `also imports ${foreign.join(', ')}`);
const last = sections(bytes).at(-1);
check('ends with the custom section ov_marker, "OV_MODULE" and its zero byte',
      last.id === 0 && last.name === 'ov_marker' &&
        Buffer.from(last.payload).equals(Buffer.from('OV_MODULE\0', 'latin1')),
      `the last section is ${last.name ?? `of id ${last.id}`}`);

// The record, driven by the module host.
const kRate = 48000;
const kFrames = 512;
let stderr = '';
const library = await loadModuleLibrary(wasmModule, { stderr: (text) => { stderr += text; } });

/** One instance rendering kFrames of a sine into every audio input, cut into
 *  blocks of the given lengths, with every other input pin changed to its
 *  own value once, inside a block, at frame 100. Returns each audio
 *  output's samples as bits, or null when the module gave no record. */
function render(blocks) {
  const module = library.createModule();
  if (!module) return null;
  const described = module.pins.map((_, i) => module.pinProperties(i));
  module.setSampleRate(kRate);
  module.setBlockSize(Math.max(...blocks));
  module.open();
  module.allocateBuffers(kFrames);
  const start = module.hostClock;
  described.forEach((pin, i) => {
    if (pin.direction === PinDirection.Out) return;
    if (pin.datatype === PinDatatype.Audio) {
      module.updatePin(start, i, PinStatus.Streaming, 0);
    } else if (pin.datatype === PinDatatype.Float) {
      module.updatePinFloat(start + 100, i, PinStatus.OneOff, Number(pin.defaultValue) || 0);
    } else if (pin.datatype === PinDatatype.Enum || pin.datatype === PinDatatype.Bool) {
      module.updatePin(start + 100, i, PinStatus.OneOff, Number.parseInt(pin.defaultValue, 10) || 0);
    }
  });
  described.forEach((pin, i) => {
    if (pin.direction !== PinDirection.Out && pin.datatype === PinDatatype.Audio) {
      const input = module.buffer(i);
      for (let f = 0; f < kFrames; ++f) input[f] = 0.8 * Math.sin((2 * Math.PI * 440 * f) / kRate);
    }
  });
  let offset = 0;
  for (const frames of blocks) {
    module.process(offset, frames);
    offset += frames;
  }
  const outputs = described.flatMap((pin, i) =>
    pin.direction === PinDirection.Out && pin.datatype === PinDatatype.Audio
      ? [Uint32Array.from(new Uint32Array(module.buffer(i).buffer, module.buffers[i], kFrames))]
      : []);
  module.close();
  return outputs;
}

const probe = library.createModule();
if (check('main returns a record with the protocol magic', probe !== null)) {
  const properties = probe.moduleProperties();
  check('the module describes itself (a name and an identifier)',
        properties !== null && properties.name.length > 0 && properties.id.length > 0);
  const pins = probe.pins.map((_, i) => probe.pinProperties(i));
  check(`the module describes its pins (${pins.length})`,
        pins.length > 0 && pins.every((pin) => pin !== null && pin.name.length > 0));
  probe.dispatch(DispatchCode.Close);

  const even = render([64, 64, 64, 64, 64, 64, 64, 64]);
  const uneven = render([1, 99, 3, 125, 256, 28]);
  check('opens, renders and closes', even !== null && uneven !== null);
  if (even && uneven) {
    const differs = even.findIndex((samples, o) =>
      samples.some((bits, f) => bits !== uneven[o][f]));
    check('a render cut into other blocks gives the same samples, bit for bit', differs < 0,
          `output ${differs} differs`);
  }
}
check('writes nothing to its standard error', stderr === '', stderr.trim());
process.exit(failed === 0 ? 0 : 1);
