// A host of module libraries built as WebAssembly (the wasm32 preset), for
// JavaScript: instantiates a library's .wasm, hands `main` a host callback,
// and drives the record it returns as our native host layer does (dispatch,
// process, pin buffers, events). Plain ECMAScript with WebAssembly and
// nothing else, so the same file runs under node and inside an AudioWorklet;
// reading a library from disk or the network is the caller's part
// (loadModuleFile.mjs does it under node).
//
// Every address here is an offset into the library's own memory, and the
// protocol's records have the 32-bit layout there (the library's build holds
// it to that with static_asserts), so the offsets below are those of the
// protocol header's comments.

/** Host -> module: the opcode of the record's dispatcher. */
export const DispatchCode = Object.freeze({
  Open: 0, Close: 1, SetSampleRate: 2, SetBlockSize: 3, ReservedQueryB: 4, ReservedQueryA: 5,
  GetPinProperties: 6, AddEvent: 7, Resume: 8, GetModuleProperties: 9, QueueEmpty: 10,
});
/** Module -> host: the code of the host callback. */
export const HostCode = Object.freeze({
  ReportPinStatus: 0, ForwardPinValue: 2, GetSampleClock: 3, RequestSleep: 10, GetPinCount: 14,
});
export const PinStatus = Object.freeze({ Static: 0, OneOff: 1, Streaming: 2 });
export const PinDirection = Object.freeze({ In: 0, Out: 1, Setting: 3 });
export const PinDatatype = Object.freeze({ Enum: 0, HostManaged: 1, Bool: 4, Audio: 5, Float: 6 });
export const EventType = Object.freeze({ PinUpdate: 0, Data: 2, DeferredCall: 3 });

/** Record offsets and sizes on the 32-bit layout. */
const Layout = Object.freeze({
  recordMagic: 0, recordDispatcher: 4, recordProcess: 44, moduleMagic: 0x4f56507b,
  moduleProperties: 16, pinProperties: 28, event: 24,
});

/** How many pins a host asks about before it gives up (as the native host). */
const kMostPins = 256;

/** The longest text a module may hand the host (a name, an about text, an
 *  enum's items), in bytes before its terminating zero. */
export const kLongestText = 65536;

/** The one function type of the host callback, as the library calls it:
 *  (record, code, index, value, ptr: i32, opt: f32) -> i32. A JavaScript
 *  function cannot be put in a WebAssembly table directly, so this tiny
 *  module imports it and exports a wasm function that calls it; that one
 *  goes into the library's table, and its index is the callback's address. */
const kCallbackTrampoline = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // "\0asm", version 1
  0x01, 0x0b, 0x01, 0x60, 0x06, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7d, 0x01, 0x7f,  // type
  0x02, 0x10, 0x01, 0x03, 0x65, 0x6e, 0x76, 0x08, 0x63, 0x61, 0x6c, 0x6c, 0x62, 0x61, 0x63, 0x6b,
  0x00, 0x00,  // import env.callback : type 0
  0x03, 0x02, 0x01, 0x00,  // one function of type 0
  0x07, 0x0c, 0x01, 0x08, 0x63, 0x61, 0x6c, 0x6c, 0x62, 0x61, 0x63, 0x6b, 0x00, 0x01,  // export
  0x0a, 0x12, 0x01, 0x10, 0x00,  // code: one body, no locals
  0x20, 0x00, 0x20, 0x01, 0x20, 0x02, 0x20, 0x03, 0x20, 0x04, 0x20, 0x05,  // local.get 0..5
  0x10, 0x00, 0x0b,  // call the import; end
]);
let trampolineModule = null;

/** A library ended the run (an assertion failed, or it aborted): the
 *  instance is not to be used again, as a native process would have ended. */
export class ModuleLibraryExit extends Error {
  constructor(code, stderr) {
    super(`module library ended with code ${code}${stderr ? `: ${stderr.trim()}` : ''}`);
    this.name = 'ModuleLibraryExit';
    this.code = code;
    this.stderr = stderr;
  }
}

/** A library trapped (an unreachable, a read outside its memory, a division
 *  by zero, its stack exhausted) in the call `call` (main, Open, Process...):
 *  as a native module's crash, the library takes no further call. */
export class ModuleLibraryTrap extends Error {
  constructor(library, call, trap) {
    super(`${library} trapped in ${call}: ${trap.message}`);
    this.name = 'ModuleLibraryTrap';
    this.call = call;
    this.trap = trap;
  }
}

/** What a library handed the host cannot be read: a text without its end,
 *  an address outside its memory. */
export class ModuleLibraryFault extends Error {
  constructor(library, what) {
    super(`${library}: ${what}`);
    this.name = 'ModuleLibraryFault';
  }
}

/** The names of the dispatcher's codes, for messages. */
const kDispatchNames = Object.fromEntries(Object.entries(DispatchCode).map(([name, code]) => [code, name]));

/** Compiles a library's bytes (an ArrayBuffer or typed array). */
export function compileModuleLibrary(bytes) {
  return WebAssembly.compile(bytes);
}

/** Compiles and instantiates a library: `source` is its bytes or a compiled
 *  WebAssembly.Module. */
export async function loadModuleLibrary(source, options = {}) {
  const wasmModule = source instanceof WebAssembly.Module ? source : await compileModuleLibrary(source);
  return instantiateModuleLibrary(wasmModule, options);
}

/** Instantiates a compiled library synchronously, as an AudioWorklet
 *  processor must (it receives the WebAssembly.Module from the page).
 *  options.stderr(text) receives what the library writes to its standard
 *  error (an assertion's message); by default console.error. options.name
 *  names the library in errors ("sampler"); by default "module library".
 *  options.onMemoryGrowth(bytes), when given, is told the memory's new size
 *  each time the library has grown it (a host that bounds its memory). */
export function instantiateModuleLibrary(wasmModule, options = {}) {
  return new ModuleLibrary(wasmModule, options);
}

/** One instantiated library: its memory, allocator and table, and the
 *  modules created from it. */
export class ModuleLibrary {
  constructor(wasmModule, options = {}) {
    this.stderrSink = options.stderr ?? ((text) => console.error(text));
    this.name = options.name ?? 'module library';
    this.trapped = null;         // the ModuleLibraryTrap that ended it
    this.stderrText = '';
    this.instances = new Map();  // record address -> HostedModule
    this.creating = null;        // the HostedModule whose main is running
    const onMemoryGrowth = options.onMemoryGrowth ?? null;
    const imports = {
      env: {
        // Views are renewed on use; a host that bounds the memory is told.
        emscripten_notify_memory_growth: () => {
          if (onMemoryGrowth !== null && this.memory) onMemoryGrowth(this.memory.buffer.byteLength);
        },
      },
      wasi_snapshot_preview1: {
        fd_write: (fd, iovs, count, written) => this.writeStream(fd, iovs, count, written),
        fd_seek: () => 70,   // ESPIPE: the streams are not files
        fd_close: () => 0,
        proc_exit: (code) => {
          throw new ModuleLibraryExit(code, this.stderrText);
        },
      },
    };
    this.instance = this.enter('instantiation', () => new WebAssembly.Instance(wasmModule, imports));
    this.exports = this.instance.exports;
    for (const name of ['main', 'memory', 'malloc', 'free', '__indirect_function_table']) {
      if (!(name in this.exports)) throw new Error(`not a module library: no export "${name}"`);
    }
    this.memory = this.exports.memory;
    this.table = this.exports.__indirect_function_table;
    if (this.exports._initialize) this.enter('its constructors', () => this.exports._initialize());
    this.callbackAddress = this.placeCallback((record, code, index, value, ptr, opt) =>
      this.answer(record >>> 0, code, index, value, ptr >>> 0, opt));
  }

  /** Puts `callback` in the table; its index is its address for the module. */
  placeCallback(callback) {
    if (trampolineModule === null) trampolineModule = new WebAssembly.Module(kCallbackTrampoline);
    const trampoline = new WebAssembly.Instance(trampolineModule, { env: { callback } });
    const index = this.table.grow(1);
    this.table.set(index, trampoline.exports.callback);
    return index;
  }

  /** Runs `call`, a call into the library named `what`. A trap there
   *  becomes a ModuleLibraryTrap, and every later call throws it at once:
   *  a library that trapped may have been left half-way through anything. */
  enter(what, call) {
    if (this.trapped) throw this.trapped;
    try {
      return call();
    } catch (error) {
      throw this.caught(what, error);
    }
  }

  /** What to throw for `error`, thrown by the library's call `what`: a trap
   *  becomes the ModuleLibraryTrap that ends the library. (The calls made
   *  every block catch with this themselves: a closure per call for enter()
   *  would be garbage on an audio thread.) */
  caught(what, error) {
    // A trap is a RuntimeError; an exhausted stack, a RangeError thrown
    // from inside the library's code.
    if (error instanceof WebAssembly.RuntimeError || error instanceof RangeError) {
      this.trapped = new ModuleLibraryTrap(this.name, what, error);
      return this.trapped;
    }
    return error;
  }

  answer(record, code, index, value, ptr, opt) {
    const hosted = this.instances.get(record) ?? this.creating;
    return hosted ? hosted.answer(code, index, value, ptr, opt) : 0;
  }

  writeStream(fd, iovs, count, written) {
    const view = this.view();
    this.checkRange(iovs, 8 * count, 'the pieces of a write');
    this.checkRange(written, 4, 'the count of a write');
    let bytes = 0;
    let text = '';
    for (let i = 0; i < count; ++i) {
      const base = view.getUint32(iovs + 8 * i, true);
      const length = view.getUint32(iovs + 8 * i + 4, true);
      text += this.latin1(base, length);
      bytes += length;
    }
    view.setUint32(written, bytes, true);
    if (fd === 2) this.stderrText += text;
    this.stderrSink(text);
    return 0;
  }

  /** A view of the whole memory; renewed after the memory has grown. */
  view() {
    if (!this.dataView || this.dataView.buffer !== this.memory.buffer) {
      this.dataView = new DataView(this.memory.buffer);
    }
    return this.dataView;
  }

  /** Throws a ModuleLibraryFault unless `bytes` bytes at `address` lie in
   *  the library's memory. */
  checkRange(address, bytes, what) {
    const size = this.memory.buffer.byteLength;
    if (!(address >= 0 && bytes >= 0 && address <= size && bytes <= size - address)) {
      throw new ModuleLibraryFault(this.name, `${what} at ${address} (${bytes} bytes) is outside its memory of ${size} bytes`);
    }
  }

  /** `count` floats at `address`, as a view into the memory (valid until the
   *  memory next grows: take a new one after every call into the library). */
  floats(address, count) {
    this.checkRange(address, 4 * count, 'a buffer');
    return new Float32Array(this.memory.buffer, address, count);
  }

  latin1(address, length) {
    this.checkRange(address, length, 'a text');
    const bytes = new Uint8Array(this.memory.buffer, address, length);
    let text = '';
    for (const byte of bytes) text += String.fromCharCode(byte);
    return text;
  }

  /** The NUL-terminated text at `address` (8-bit characters); null for 0.
   *  The search for its end stops at the end of the memory and after
   *  kLongestText bytes: a text without an end is the library's fault. */
  text(address) {
    if (address === 0) return null;
    const bytes = new Uint8Array(this.memory.buffer);
    if (address >= bytes.length) {
      throw new ModuleLibraryFault(this.name, `a text at ${address} is outside its memory of ${bytes.length} bytes`);
    }
    const limit = Math.min(bytes.length, address + kLongestText + 1);
    const end = bytes.subarray(address, limit).indexOf(0);
    if (end < 0) {
      throw new ModuleLibraryFault(this.name, limit === bytes.length
        ? `a text at ${address} runs to the end of its memory without its terminating zero`
        : `a text at ${address} is longer than ${kLongestText} bytes`);
    }
    return this.latin1(address, end);
  }

  /** Memory of the library's own heap; 0 when exhausted. */
  malloc(bytes) {
    return this.enter('malloc', () => this.exports.malloc(bytes)) >>> 0;
  }
  free(address) {
    this.enter('free', () => this.exports.free(address));
  }

  /** Calls `main` and describes the new module's pins, as a host does.
   *  options: callback (false: main gets a null callback), hostPinCount (the
   *  answer to GetPinCount), startClock (the host's clock). Null when main
   *  returned no record. */
  createModule(options = {}) {
    const hosted = new HostedModule(this, options);
    this.creating = hosted;
    let record;
    try {
      record = this.enter('main', () =>
        this.exports.main(options.callback === false ? 0 : this.callbackAddress)) >>> 0;
    } finally {
      this.creating = null;
    }
    if (record === 0) {
      hosted.releaseHostMemory();
      return null;
    }
    hosted.attach(record);
    return hosted;
  }
}

/** One request the module made through the host callback. */
function request(code, index, value, ptr, opt, hostClock) {
  return { code, index, value, ptr, opt, hostClock };
}

/** One module instance, driven as the native host layer drives one
 *  (host/HostedModule.h): the same calls in the same order. */
export class HostedModule {
  constructor(library, options) {
    this.library = library;
    this.record = 0;
    this.hostClock = (options.startClock ?? 0) >>> 0;
    this.hostPinCount = options.hostPinCount ?? 0;
    this.requests = [];
    this.onRequest = null;
    // A host that takes each request as it is made sets this to a function
    // (code, index, value, ptr, opt): the request is then neither kept in
    // `requests` nor handed to onRequest, and the callback makes no garbage
    // (the audio thread's way).
    this.takeRequest = null;
    this.pins = [];      // {variable, datatype} of each declared pin
    this.buffers = [];   // the address of each pin's host buffer (0: none)
    this.ownBuffers = [];
    // Scratch records the host fills and passes; the module copies or fills them.
    this.scratch = library.malloc(64);
    if (this.scratch === 0) throw new Error('no memory for the host records');
  }

  attach(record) {
    this.library.checkRange(record, Layout.recordProcess + 4, 'the record main returned');
    this.record = record;
    const view = this.library.view();
    if (view.getInt32(record + Layout.recordMagic, true) !== Layout.moduleMagic) {
      throw new Error('main returned a record without the protocol magic');
    }
    const entry = (offset, what) => {
      const index = view.getUint32(record + offset, true);
      const table = this.library.table;
      const found = index < table.length ? table.get(index) : null;
      if (typeof found !== 'function') {
        throw new ModuleLibraryFault(this.library.name, `the record's ${what} (${index}) is not a function of its table`);
      }
      return found;
    };
    this.dispatcher = entry(Layout.recordDispatcher, 'dispatcher');
    this.processEntry = entry(Layout.recordProcess, 'process entry');
    this.library.instances.set(record, this);
    while (this.pins.length < kMostPins) {
      const described = this.pinProperties(this.pins.length);
      if (!described) break;
      this.pins.push({ variable: described.variable, datatype: described.datatype });
    }
    this.buffers = this.pins.map(() => 0);
  }

  get closed() {
    return this.record === 0;
  }

  answer(code, index, value, ptr, opt) {
    if (this.takeRequest !== null) {
      this.takeRequest(code, index, value, ptr, opt);
    } else {
      const made = request(code, index, value, ptr, opt, this.hostClock);
      this.requests.push(made);
      if (this.onRequest) this.onRequest(made);
    }
    switch (code) {
      case HostCode.GetSampleClock: return this.hostClock | 0;
      case HostCode.GetPinCount: return this.hostPinCount;
      default: return 0;
    }
  }

  /** Sends a DispatchCode as is; Close through here also forgets the record
   *  (without calling a library that has trapped, which takes no more calls). */
  dispatch(opcode, index = 0, value = 0, ptr = 0, opt = 0) {
    const record = this.record;
    if (opcode === DispatchCode.Close && this.library.trapped) {
      this.library.instances.delete(record);
      this.record = 0;
      return 0;
    }
    const library = this.library;
    if (library.trapped) throw library.trapped;
    let answer;
    try {
      answer = this.dispatcher(record, opcode, index, value, ptr, opt);
    } catch (error) {
      throw library.caught(kDispatchNames[opcode] ?? `dispatch code ${opcode}`, error);
    }
    if (opcode === DispatchCode.Close) {
      this.library.instances.delete(record);
      this.record = 0;
      this.releaseHostMemory();
    }
    return answer;
  }

  open() { this.dispatch(DispatchCode.Open); }
  close() { return this.dispatch(DispatchCode.Close); }
  setSampleRate(hz) { this.dispatch(DispatchCode.SetSampleRate, 0, 0, 0, hz); }
  setBlockSize(frames) { this.dispatch(DispatchCode.SetBlockSize, 0, frames); }
  resume() { this.dispatch(DispatchCode.Resume); }
  queueEmpty() { return this.dispatch(DispatchCode.QueueEmpty) === 1; }

  /** The module's name, id, about text and flags; null when it declines. */
  moduleProperties() {
    const at = this.scratch;
    new Uint8Array(this.library.memory.buffer, at, Layout.moduleProperties).fill(0);
    if (this.dispatch(DispatchCode.GetModuleProperties, 0, 0, at) !== 1) return null;
    const view = this.library.view();
    const lib = this.library;
    return {
      name: lib.text(view.getUint32(at, true)),
      id: lib.text(view.getUint32(at + 4, true)),
      about: lib.text(view.getUint32(at + 8, true)),
      flags: view.getInt32(at + 12, true),
    };
  }

  /** Pin `index` as the module describes it; null when there is no such pin. */
  pinProperties(index) {
    const at = this.scratch;
    new Uint8Array(this.library.memory.buffer, at, Layout.pinProperties).fill(0);
    if (this.dispatch(DispatchCode.GetPinProperties, index, 0, at) !== 1) return null;
    const view = this.library.view();
    const lib = this.library;
    return {
      variable: view.getUint32(at, true),
      direction: view.getInt32(at + 4, true),
      datatype: view.getInt32(at + 8, true),
      name: lib.text(view.getUint32(at + 12, true)),
      defaultValue: lib.text(view.getUint32(at + 16, true)),
      datatypeExtra: lib.text(view.getUint32(at + 20, true)),
      flags: view.getInt32(at + 24, true),
    };
  }

  /** DispatchCode 7 with an OvEvent: {timeStamp, eventType, intParam,
   *  intParam2, ptrParam}. The module copies it before the call returns. */
  addEvent(event) {
    this.sendEvent(event.timeStamp, event.eventType, event.intParam, event.intParam2, event.ptrParam);
  }

  /** addEvent with the event's fields as arguments (no object to make). */
  sendEvent(timeStamp, eventType, intParam, intParam2, ptrParam) {
    const at = this.scratch;
    const view = this.library.view();
    view.setUint32(at, timeStamp >>> 0, true);
    view.setInt32(at + 4, eventType | 0, true);
    view.setInt32(at + 8, intParam | 0, true);
    view.setInt32(at + 12, intParam2 | 0, true);
    view.setUint32(at + 16, ptrParam >>> 0, true);
    view.setUint32(at + 20, 0, true);
    this.dispatch(DispatchCode.AddEvent, 0, 0, at);
  }

  /** A PinUpdate: pin `pin` takes `status` and `value` at sample time `time`. */
  updatePin(time, pin, status, value) {
    this.sendEvent(time, EventType.PinUpdate, status, value, pin);
  }

  /** updatePin for a Float pin: sends the bit pattern of `value`. */
  updatePinFloat(time, pin, status, value) {
    floatBits[0] = value;
    this.updatePin(time, pin, status, intBits[0]);
  }

  get pinCount() { return this.pins.length; }

  /** Gives every audio pin a zeroed host buffer of `frames` floats in the
   *  library's memory. */
  allocateBuffers(frames) {
    this.releaseBuffers();
    this.bufferFrames = frames;
    this.buffers = this.pins.map((pin) => {
      if (pin.datatype !== PinDatatype.Audio) return 0;
      const address = this.library.malloc(4 * frames);
      if (address === 0) throw new Error('no memory for a pin buffer');
      new Uint8Array(this.library.memory.buffer, address, 4 * frames).fill(0);
      this.ownBuffers.push(address);
      return address;
    });
  }

  /** Pin `pin`'s buffer as floats (a fresh view: take it after each call). */
  buffer(pin) {
    return this.library.floats(this.buffers[pin], this.bufferFrames);
  }

  /** Points pin `pin` at another buffer address (in-place use). */
  setBuffer(pin, address) {
    this.buffers[pin] = address;
  }

  /** One block: writes the audio pins' buffer addresses into their
   *  variables, calls the process entry, then moves the host's clock on. */
  process(bufferOffset, sampleFrames) {
    const library = this.library;
    const view = library.view();
    const pins = this.pins;
    for (let i = 0; i < pins.length; ++i) {
      const pin = pins[i];
      if (pin.datatype === PinDatatype.Audio && pin.variable !== 0) {
        view.setUint32(pin.variable, this.buffers[i], true);
      }
    }
    if (library.trapped) throw library.trapped;
    try {
      this.processEntry(this.record, bufferOffset, sampleFrames);
    } catch (error) {
      throw library.caught('Process', error);
    }
    this.hostClock = (this.hostClock + sampleFrames) >>> 0;
  }

  /** Requests of one code, in order. */
  requestsOf(code) {
    return this.requests.filter((made) => made.code === code);
  }

  releaseBuffers() {
    for (const address of this.ownBuffers) this.library.free(address);
    this.ownBuffers = [];
  }

  releaseHostMemory() {
    if (this.library.trapped) {
      // Its heap may be half-way through a change: nothing more is freed.
      this.ownBuffers = [];
      this.scratch = 0;
      return;
    }
    this.releaseBuffers();
    if (this.scratch !== 0) this.library.free(this.scratch);
    this.scratch = 0;
  }
}

const floatBits = new Float32Array(1);
const intBits = new Int32Array(floatBits.buffer);
