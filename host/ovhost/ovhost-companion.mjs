// ovhost's wasm32 companion, run by node:
//
//   node ovhost-companion.mjs VERSION describe|render|check LIB [ARGUMENTS]
//
// The program is CompanionMain.cpp built as WebAssembly (ovhost-companion.js
// and .wasm beside this file): the same protocol, description and checks as
// every companion. This file starts it and gives its host layer the module
// side (host/WasmModuleRecords.h): the module library in an instance of its
// own through ModuleHost.mjs, the JavaScript host the playground uses. The
// two memories are apart, so records, texts and buffers are copied across at
// each call; a trap, an end of the run or an unreadable record in the module
// comes back to the program as the module's crash, and a memory grown past
// OVHOST_MEMORY_LIMIT (MiB) as its running out of memory.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

import { instantiateModuleLibrary, ModuleLibraryExit, ModuleLibraryTrap } from './ModuleHost.mjs';

/** The dispatcher's codes whose pointer is a record the host passes. */
const kGetPinProperties = 6;
const kAddEvent = 7;
const kGetModuleProperties = 9;
const kClose = 1;
const kRecordBytes = { [kGetPinProperties]: 28, [kAddEvent]: 24, [kGetModuleProperties]: 16 };
/** Which words of the two property records are texts, and which the pin's variable. */
const kTextWords = { [kGetPinProperties]: [3, 4, 5], [kGetModuleProperties]: [0, 1, 2] };
const kPinVariableWord = 0;
const kPinDatatypeWord = 2;
const kAudio = 5;

/** Floats copied with each buffer on either side of the block, so that a
 *  module writing outside its block does so here as in one memory. */
const kGuardFloats = 1024;
/** The first bytes of the module's memory, which no data of its build
 *  uses: a store there is a store through a null pointer. */
const kNullPageBytes = 1024;

/** An unsigned LEB128 number at `at` of `bytes`: [value, the byte after]. */
function readLeb(bytes, at) {
  let value = 0;
  for (let shift = 0; shift < 35; shift += 7) {
    const byte = bytes[at++];
    if (byte === undefined) throw new Error('the file ends inside a number');
    value += (byte & 0x7f) * 2 ** shift;
    if ((byte & 0x80) === 0) return [value, at];
  }
  throw new Error('a number longer than five bytes');
}

function leb(value) {
  const out = [];
  do {
    let byte = value % 128;
    value = Math.floor(value / 128);
    if (value > 0) byte |= 0x80;
    out.push(byte);
  } while (value > 0);
  return out;
}

function skipName(bytes, at) {
  const [length, after] = readLeb(bytes, at);
  return after + length;
}

/** The module's bytes with its exported malloc and free counting their
 *  calls, as a native companion counts a library's heap calls: two mutable
 *  globals are added after its own (no index it uses moves) and exported as
 *  ov_heap_allocations and ov_heap_releases, and each of the two functions
 *  adds one to its global as it starts. Calls from inside the library reach
 *  the same functions, so every allocation is seen. */
function countingHeapCalls(bytes) {
  const sections = [];
  for (let at = 8; at < bytes.length;) {
    const id = bytes[at];
    const [size, start] = readLeb(bytes, at + 1);
    sections.push({ id, start, end: start + size, bytes: bytes.subarray(at, start + size) });
    at = start + size;
  }
  const find = (id) => sections.find((section) => section.id === id);
  let importedFunctions = 0;
  let importedGlobals = 0;
  const imports = find(2);
  if (imports) {
    let [count, at] = readLeb(bytes, imports.start);
    for (; count > 0; --count) {
      at = skipName(bytes, skipName(bytes, at));
      const kind = bytes[at++];
      if (kind === 0) {
        ++importedFunctions;
        at = readLeb(bytes, at)[1];
      } else if (kind === 1 || kind === 2) {
        if (kind === 1) ++at;  // the table's element type
        const flags = bytes[at++];
        at = readLeb(bytes, at)[1];
        if (flags & 1) at = readLeb(bytes, at)[1];
      } else if (kind === 3) {
        ++importedGlobals;
        at += 2;
      } else {
        at = readLeb(bytes, at + 1)[1];  // a tag: attribute, type
      }
    }
  }
  const globals = find(6);
  const ownGlobals = globals ? readLeb(bytes, globals.start)[0] : 0;
  const counters = [importedGlobals + ownGlobals, importedGlobals + ownGlobals + 1];
  const exports = find(7);
  if (!exports) throw new Error('it has no exports');
  const exported = new Map();
  let [exportCount, at] = readLeb(bytes, exports.start);
  for (let i = 0; i < exportCount; ++i) {
    const [length, nameAt] = readLeb(bytes, at);
    const name = Buffer.from(bytes.subarray(nameAt, nameAt + length)).toString('latin1');
    const kind = bytes[nameAt + length];
    const [index, next] = readLeb(bytes, nameAt + length + 1);
    if (kind === 0) exported.set(name, index);
    at = next;
  }
  const counted = new Map();  // a body's index in the code section -> its counter
  for (const [name, counter] of [['malloc', counters[0]], ['free', counters[1]]]) {
    const index = exported.get(name);
    if (index === undefined || index < importedFunctions) throw new Error(`it exports no function of its own "${name}"`);
    if (!counted.has(index - importedFunctions)) counted.set(index - importedFunctions, counter);
  }
  // Pieces joined once: the sections the change leaves alone are copied whole.
  const join = (parts) => Buffer.concat(parts.map((part) => (part instanceof Uint8Array ? part : Uint8Array.from(part))));
  const section = (id, content) => join([[id, ...leb(content.length)], content]);
  const newGlobal = [0x7f, 0x01, 0x41, 0x00, 0x0b];  // mutable i32, i32.const 0
  const globalContent = join([leb(ownGlobals + 2),
    globals ? bytes.subarray(readLeb(bytes, globals.start)[1], globals.end) : [], newGlobal, newGlobal]);
  const exportParts = [leb(exportCount + 2), bytes.subarray(readLeb(bytes, exports.start)[1], exports.end)];
  for (const [name, counter] of [['ov_heap_allocations', counters[0]], ['ov_heap_releases', counters[1]]]) {
    exportParts.push([...leb(name.length), ...Buffer.from(name, 'latin1'), 0x03, ...leb(counter)]);
  }
  const code = find(10);
  if (!code) throw new Error('it has no code');
  let [bodies, bodyAt] = readLeb(bytes, code.start);
  const codeParts = [leb(bodies)];
  let copiedTo = bodyAt;
  for (let i = 0; i < bodies; ++i) {
    const [size, start] = readLeb(bytes, bodyAt);
    const end = start + size;
    const counter = counted.get(i);
    if (counter !== undefined) {
      let [groups, localsEnd] = readLeb(bytes, start);
      for (; groups > 0; --groups) localsEnd = readLeb(bytes, localsEnd)[1] + 1;
      // global.get, i32.const 1, i32.add, global.set
      const count = [0x23, ...leb(counter), 0x41, 0x01, 0x6a, 0x24, ...leb(counter)];
      codeParts.push(bytes.subarray(copiedTo, bodyAt), leb(size + count.length),
                     bytes.subarray(start, localsEnd), count, bytes.subarray(localsEnd, end));
      copiedTo = end;
    }
    bodyAt = end;
  }
  if (bodyAt !== code.end) throw new Error('its code section does not end with its last body');
  codeParts.push(bytes.subarray(copiedTo, code.end));
  const out = [bytes.subarray(0, 8)];
  let globalsWritten = false;
  for (const { id, bytes: whole } of sections) {
    const laterThanGlobals = [7, 8, 9, 10, 11, 12].includes(id);
    if (!globalsWritten && (id === 6 || laterThanGlobals)) {
      out.push(section(6, globalContent));
      globalsWritten = true;
      if (id === 6) continue;
    }
    if (id === 7) out.push(section(7, join(exportParts)));
    else if (id === 10) out.push(section(10, join(codeParts)));
    else out.push(whole);
  }
  return join(out);
}

class ModuleSide {
  constructor() {
    this.program = null;     // the companion program's module object (its memory, exports)
    this.library = null;     // ModuleHost's ModuleLibrary
    this.instances = new Map();  // our instance's address -> {record, dispatcher, process, arena}
    this.texts = new Map();  // a module text's address -> {text, copy}: our copy
    this.scratch = 0;        // the records the host passes, in the module's memory
    this.snapshot = new Uint8Array(0);
    this.limit = Number(process.env.OVHOST_MEMORY_LIMIT ?? 0) * 1048576;
    this.lastSize = 0;
    this.nullPage = null;
  }

  heap() { return this.program.HEAPU8; }
  moduleBytes() { return new Uint8Array(this.library.memory.buffer); }

  /** A NUL-terminated text of ours. */
  cText(address) {
    const heap = this.heap();
    const end = heap.indexOf(0, address);
    return Buffer.from(heap.subarray(address, end)).toString('utf8');
  }

  /** Ends the program for what `error`, thrown by a call into the module, says. */
  fail(error) {
    if (error instanceof ModuleLibraryExit) this.program._ov_wasm_exited(error.code);
    let how;
    if (error instanceof ModuleLibraryTrap) {
      const { trap } = error;
      how = trap instanceof WebAssembly.RuntimeError ? `trap: ${trap.message}`
          : /call stack/.test(trap.message) ? `stack exhausted: ${trap.message}`
          : `${trap.name}: ${trap.message}`;
    } else {
      how = `fault: ${error.message}`;
    }
    this.program._ov_wasm_crashed(this.copyText(how.slice(0, 200)));
  }

  /** `text` in our memory (the program's malloc), kept for its lifetime. */
  copyText(text) {
    const bytes = Buffer.from(text, 'latin1');
    const address = this.program._malloc(bytes.length + 1);
    const heap = this.heap();
    heap.set(bytes, address);
    heap[address + bytes.length] = 0;
    return address;
  }

  /** Our copy of the module's text at `address`, read within its memory and
   *  kLongestText; the same copy while the text stays the same. */
  moduleText(address) {
    const text = this.library.text(address);
    const known = this.texts.get(address);
    if (known !== undefined && known.text === text) return known.copy;
    const copy = this.copyText(text);
    this.texts.set(address, { text, copy });
    return copy;
  }

  /** A store through a null pointer leaves no trap in WebAssembly: it is
   *  seen after the call, as the first bytes of the memory changed. */
  checkNullPage() {
    const now = new Uint8Array(this.library.memory.buffer, 0, kNullPageBytes);
    for (let i = 0; i < kNullPageBytes; ++i) {
      if (now[i] !== this.nullPage[i]) {
        this.program._ov_wasm_crashed(this.copyText(`a store through a null pointer: the module wrote address ${i}`));
      }
    }
  }

  load(pathAddress, errorAddress, errorSize) {
    const path = this.cText(pathAddress);
    try {
      let bytes;
      try {
        bytes = countingHeapCalls(readFileSync(path));
      } catch (error) {
        throw new Error(`it is no module library whose heap calls can be counted (${error.message})`);
      }
      const wasmModule = new WebAssembly.Module(bytes);
      this.library = instantiateModuleLibrary(wasmModule, {
        name: path,
        stderr: (text) => process.stderr.write(text),
        onMemoryGrowth: (bytes) => this.grew(bytes),
      });
      this.scratch = this.library.malloc(64);
      if (this.scratch === 0) throw new Error('its heap has no room for the host\'s records');
      this.lastSize = this.library.memory.buffer.byteLength;
      // A memory declared larger than the limit is out of it from the start.
      if (this.limit > 0 && this.lastSize > this.limit) this.program._ov_wasm_out_of_memory(this.lastSize);
      this.nullPage = new Uint8Array(this.library.memory.buffer, 0, kNullPageBytes).slice();
      return 1;
    } catch (error) {
      if (error instanceof ModuleLibraryExit || error instanceof ModuleLibraryTrap) this.fail(error);
      const why = Buffer.from(String(error.message ?? error).slice(0, errorSize - 1), 'utf8');
      this.heap().set(why, errorAddress);
      this.heap()[errorAddress + why.length] = 0;
      return 0;
    }
  }

  grew(bytes) {
    const grown = bytes - this.lastSize;
    this.lastSize = bytes;
    if (this.limit > 0 && bytes > this.limit) this.program._ov_wasm_out_of_memory(grown);
  }

  main(key, withCallback, out) {
    const library = this.library;
    const answer = (code, index, value, ptr, opt) =>
      this.program._ov_wasm_answer(key, code, index, value, ptr, opt);
    const handler = { answer };
    let record;
    library.creating = handler;
    try {
      record = library.enter('main', () => library.exports.main(withCallback ? library.callbackAddress : 0)) >>> 0;
      this.checkNullPage();
      if (record !== 0) {
        library.checkRange(record, 48, 'the record main returned');
      }
    } catch (error) {
      this.fail(error);
    } finally {
      library.creating = null;
    }
    const words = this.program.HEAPU32;
    words[out >> 2] = record;
    if (record === 0) return;
    const view = library.view();
    words[(out >> 2) + 1] = view.getUint32(record, true);
    const dispatcher = view.getUint32(record + 4, true);
    const processEntry = view.getUint32(record + 44, true);
    words[(out >> 2) + 2] = dispatcher;
    words[(out >> 2) + 3] = processEntry;
    library.instances.set(record, handler);
    this.instances.set(key, { record, dispatcher, processEntry, arena: 0, arenaBytes: 0, functions: null });
  }

  /** The record's entries as functions of the module's table. */
  entries(instance) {
    if (instance.functions === null) {
      const table = this.library.table;
      const lookup = (index, what) => {
        const found = index < table.length ? table.get(index) : null;
        if (typeof found !== 'function') throw new Error(`the record's ${what} (${index}) is not a function of its table`);
        return found;
      };
      instance.functions = {
        dispatcher: lookup(instance.dispatcher, 'dispatcher'),
        process: lookup(instance.processEntry, 'process entry'),
      };
    }
    return instance.functions;
  }

  dispatch(key, opcode, index, value, ptr, opt) {
    const instance = this.instances.get(key);
    const library = this.library;
    const size = kRecordBytes[opcode];
    const passed = ptr !== 0 && size !== undefined;
    let answer;
    try {
      if (passed) this.moduleBytes().set(this.heap().subarray(ptr, ptr + size), this.scratch);
      const { dispatcher } = this.entries(instance);
      try {
        answer = dispatcher(instance.record, opcode, index, value, passed ? this.scratch : 0, opt);
      } catch (error) {
        throw library.caught(`dispatch code ${opcode}`, error);
      }
      this.checkNullPage();
      if (passed && opcode !== kAddEvent) this.copyBack(key, opcode, ptr);
    } catch (error) {
      this.fail(error);
    }
    if (opcode === kClose) {
      if (instance.arena !== 0) library.free(instance.arena);
      library.instances.delete(instance.record);
      this.instances.delete(key);
    }
    return answer;
  }

  /** What the module wrote into a property record, into ours: the words it
   *  changed, its texts and variables made addresses of ours. */
  copyBack(key, opcode, ptr) {
    const ours = new DataView(this.heap().buffer);
    const theirs = this.library.view();
    const words = kRecordBytes[opcode] / 4;
    const written = [];
    for (let word = 0; word < words; ++word) {
      const before = ours.getUint32(ptr + 4 * word, true);
      const after = theirs.getUint32(this.scratch + 4 * word, true);
      written.push(after !== before ? after : null);
    }
    const texts = kTextWords[opcode];
    for (let word = 0; word < words; ++word) {
      const after = written[word];
      if (after === null) continue;
      let value = after;
      if (after !== 0 && texts.includes(word)) {
        value = this.moduleText(after);
      } else if (after !== 0 && opcode === kGetPinProperties && word === kPinVariableWord) {
        const datatype = theirs.getInt32(this.scratch + 4 * kPinDatatypeWord, true);
        value = this.program._ov_wasm_variable_cell(key, after, datatype);
      }
      // The program's memory may have grown for a copy: a fresh view.
      new DataView(this.heap().buffer).setUint32(ptr + 4 * word, value >>> 0, true);
    }
  }

  /** One block: each audio pin's buffer of ours (with kGuardFloats around
   *  its block) copied in, one place per buffer, so that buffers that are
   *  one or overlap stay so; the module's variables pointed there; after the
   *  call, every word the module changed copied back. */
  process(key, pairs, count, offset, frames, call) {
    const instance = this.instances.get(key);
    const library = this.library;
    try {
      const words = this.program.HEAPU32;
      const heapBytes = this.heap().length;
      const windows = [];
      for (let i = 0; i < count; ++i) {
        const variable = words[(pairs >> 2) + 2 * i];
        const buffer = words[(pairs >> 2) + 2 * i + 1];
        const lo = Math.max(0, buffer + 4 * (Math.min(0, offset) - kGuardFloats));
        const hi = Math.min(heapBytes, buffer + 4 * (Math.max(0, offset + frames) + kGuardFloats));
        windows.push({ variable, buffer, lo: lo & ~3, hi: hi & ~3 });
      }
      const spans = [];
      for (const window of [...windows].filter((w) => w.buffer !== 0).sort((a, b) => a.lo - b.lo)) {
        const last = spans[spans.length - 1];
        if (last !== undefined && window.lo <= last.hi) {
          last.hi = Math.max(last.hi, window.hi);
        } else {
          spans.push({ lo: window.lo, hi: window.hi, at: 0 });
        }
      }
      let total = 0;
      for (const span of spans) {
        span.at = total;
        total += span.hi - span.lo;
      }
      if (total > instance.arenaBytes) {
        if (instance.arena !== 0) library.free(instance.arena);
        instance.arena = library.malloc(total);
        if (instance.arena === 0) throw new Error(`its heap has no room for ${total} bytes of buffers`);
        instance.arenaBytes = total;
      }
      if (this.snapshot.length < total) this.snapshot = new Uint8Array(total);
      let heap = this.heap();
      let module = this.moduleBytes();
      for (const span of spans) {
        const piece = heap.subarray(span.lo, span.hi);
        this.snapshot.set(piece, span.at);
        module.set(piece, instance.arena + span.at);
      }
      const view = library.view();
      for (const window of windows) {
        let address = 0;
        if (window.buffer !== 0) {
          const span = spans.find((s) => window.buffer >= s.lo && window.buffer < s.hi) ??
                       spans.find((s) => window.buffer === s.hi);
          address = instance.arena + span.at + (window.buffer - span.lo);
        }
        library.checkRange(window.variable, 4, 'an audio pin\'s variable');
        view.setUint32(window.variable, address, true);
      }
      const { process: processEntry } = this.entries(instance);
      const { ov_heap_allocations: allocations, ov_heap_releases: releases } = library.exports;
      const allocationsBefore = allocations.value;
      const releasesBefore = releases.value;
      const started = performance.now();
      try {
        processEntry(instance.record, offset, frames);
      } catch (error) {
        throw library.caught('Process', error);
      }
      const seconds = (performance.now() - started) / 1000;
      this.program.HEAPU32[call >> 2] = allocations.value - allocationsBefore;
      this.program.HEAPU32[(call >> 2) + 1] = releases.value - releasesBefore;
      this.program.HEAPF64[(call >> 3) + 1] = seconds;
      this.checkNullPage();
      heap = this.heap();
      module = this.moduleBytes();
      const ourWords = new Int32Array(heap.buffer);
      const theirWords = new Int32Array(module.buffer);
      const beforeWords = new Int32Array(this.snapshot.buffer);
      for (const span of spans) {
        const n = (span.hi - span.lo) >> 2;
        const at = (instance.arena + span.at) >> 2;
        const before = span.at >> 2;
        const lo = span.lo >> 2;
        for (let i = 0; i < n; ++i) {
          const after = theirWords[at + i];
          if (after !== beforeWords[before + i]) ourWords[lo + i] = after;
        }
      }
    } catch (error) {
      this.fail(error);
    }
  }
}

const side = new ModuleSide();
globalThis.ovWasmCompanion = side;

// The program, instantiated at once (node's fetch cannot read a file path),
// runs its main as it is created, with the arguments after this file's name.
const here = new URL('.', import.meta.url);
const createProgram = createRequire(import.meta.url)('./ovhost-companion.js');
const programModule = new WebAssembly.Module(readFileSync(new URL('ovhost-companion.wasm', here)));
const program = {
  instantiateWasm(imports, receive) {
    const instance = new WebAssembly.Instance(programModule, imports);
    receive(instance);
    return instance.exports;
  },
};
side.program = program;
createProgram(program);
