// The page's side of the patch engine (patch_engine.wasm): it answers the
// engine's "ovhost" imports with the module libraries and sound files the
// page has fetched, each module instance a WebAssembly instance of its
// library driven through its record by ModuleHost.mjs. Every sample is
// computed in the engine and the modules; this file only moves blocks
// between their memories. It runs in an AudioWorklet and under node alike.
import { instantiateModuleLibrary, ModuleLibraryFault, PinDatatype, PinDirection, HostCode }
  from '../module-host/ModuleHost.mjs';
import { FloatView } from './FloatView.mjs';

// An AudioWorklet's scope has no TextEncoder or TextDecoder: UTF-8 by hand.
function encodeUtf8(text) {
  const bytes = [];
  for (const character of text) {
    const code = character.codePointAt(0);
    if (code < 0x80) bytes.push(code);
    else if (code < 0x800) bytes.push(0xC0 | (code >> 6), 0x80 | (code & 0x3F));
    else if (code < 0x10000) bytes.push(0xE0 | (code >> 12), 0x80 | ((code >> 6) & 0x3F), 0x80 | (code & 0x3F));
    else bytes.push(0xF0 | (code >> 18), 0x80 | ((code >> 12) & 0x3F), 0x80 | ((code >> 6) & 0x3F), 0x80 | (code & 0x3F));
  }
  return Uint8Array.from(bytes);
}

function decodeUtf8(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length;) {
    const lead = bytes[i];
    const extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    let code = extra === 0 ? lead : lead & (0x3F >> extra);
    for (let k = 1; k <= extra; ++k) code = (code << 6) | (bytes[i + k] & 0x3F);
    text += String.fromCodePoint(code);
    i += extra + 1;
  }
  return text;
}

/** The most memory a module library may grow to in the page: beyond it, the
 *  call that grew it fails (the memory a tab may take is the tab's limit, and
 *  a library that outgrows it would end the page). */
export const kMostLibraryBytes = 1 << 30;

/** The options that instantiate the library `name` for the page: named in
 *  its errors, its memory bounded by kMostLibraryBytes. */
export function libraryOptions(name) {
  return {
    name,
    onMemoryGrowth: (bytes) => {
      if (bytes > kMostLibraryBytes) {
        throw new ModuleLibraryFault(name, `grew its memory to ${bytes} bytes, beyond the ${kMostLibraryBytes} the page gives a library`);
      }
    },
  };
}

/** A module's pins as the page lists them, an enum's items split out of its
 *  text; each is asked of the module once. */
export function pinTableOf(module) {
  const pins = [];
  for (let index = 0; index < module.pinCount; ++index) {
    const pin = module.pinProperties(index);
    pins.push({ index, name: pin.name, direction: pin.direction, datatype: pin.datatype,
                defaultValue: pin.defaultValue,
                items: pin.datatypeExtra ? pin.datatypeExtra.split(',') : [] });
  }
  return pins;
}

// The longest text the page takes from the engine (a patch's fault).
const kLongestEngineText = 65536;

// The most pin statuses an instance reports in one block that reach the
// engine (as many as it takes in one call); the rest are dropped.
const kMostReports = 256;

/** What the audio thread keeps of one instance from block to block, made when
 *  it starts: which audio pins its blocks move in and out, the views they are
 *  moved through, and the statuses it reported since its last block, as
 *  records of (pin, status, time). */
class InstanceBlocks {
  constructor(module, engineMemory) {
    const audio = module.pins.flatMap((pin, index) => (pin.datatype === PinDatatype.Audio ? [index] : []));
    const isOut = (index) => module.descriptions[index].direction === PinDirection.Out;
    this.inputs = Int32Array.from(audio.filter((index) => !isOut(index)));
    this.outputs = Int32Array.from(audio.filter(isOut));
    this.engineViews = module.pins.map(() => new FloatView(engineMemory));
    this.moduleViews = module.pins.map(() => new FloatView(module.library.memory));
    this.reports = new Int32Array(3 * kMostReports);
    this.reportCount = 0;
  }

  take(code, index, value, ptr) {
    if (code !== HostCode.ReportPinStatus || this.reportCount === kMostReports) return;
    const at = 3 * this.reportCount++;
    this.reports[at] = index;
    this.reports[at + 1] = value;
    this.reports[at + 2] = ptr;
  }
}

// The calls into an instance announced once each (a bit of `announced`):
// those made every block are told only the first time, so a block makes no
// garbage and the thread told of them is not flooded.
const kFirstAddEvent = 1;
const kFirstProcess = 2;

export class PatchHost {
  /** `engine`: the compiled patch_engine.wasm; `libraries`: module name ->
   *  compiled library; `sounds`: file name as the patch gives it ->
   *  {sampleRate, channels: [Float32Array]}, or {error} for a file the page
   *  fetched but could not read (a missing file is left out).
   *  `watch(instance, module, call)`, when given, is told before a call into
   *  a library (instance -1: the library met to describe its module; "main",
   *  "Open", "Process"...), so that a thread that watches this one can say
   *  which call did not return. Every call but the per-block ones (Process,
   *  AddEvent) is told each time; those, the first time for each instance,
   *  or each time too once `watchEveryCall` is set. */
  constructor(engine, libraries, sounds = {}, watch = null) {
    this.watch = watch;
    this.watchEveryCall = false;
    this.libraryModules = libraries;
    this.sounds = sounds;
    this.libraries = new Map();  // module name -> instantiated library
    this.instances = [];         // by the engine's id
    this.engine = new WebAssembly.Instance(engine, {
      ovhost: {
        describe_module: (name, length, out, capacity) => this.describe(this.text(name, length), out, capacity),
        audio_frames: (path, length, channel, rate) => this.audioFrames(this.text(path, length), channel, rate),
        audio_copy: (path, length, channel, out) => this.audioCopy(this.text(path, length), channel, out),
        audio_error: (path, length, out, capacity) => this.audioError(this.text(path, length), out, capacity),
        instance_create: (name, length) => this.createInstance(this.text(name, length)),
        instance_start: (id, rate, block, reports, capacity) => this.startInstance(id, rate, block, reports, capacity),
        instance_update_pin: (id, time, pin, status, value) => this.updatePin(id, time >>> 0, pin, status, value),
        instance_process: (id, buffers, frames, reports, capacity) =>
          this.processInstance(id, buffers >>> 0, frames, reports >>> 0, capacity),
        instance_stop: (id) => this.stopInstance(id),
      },
      env: { emscripten_notify_memory_growth: () => {} },
      wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error(`the engine ended (${code})`); } },
    });
    this.exports = this.engine.exports;
    if (this.exports._initialize) this.exports._initialize();
  }

  // Views of the engine's whole memory, made again only after it has grown
  // (it may on any call into the engine).
  memoryViews() {
    const buffer = this.exports.memory.buffer;
    if (buffer !== this.viewedBuffer) {
      this.viewedBuffer = buffer;
      this.engineBytes = new Uint8Array(buffer);
      this.engineWords = new Uint32Array(buffer);
      this.engineData = new DataView(buffer);
    }
  }
  bytes() { this.memoryViews(); return this.engineBytes; }
  text(address, length) { return decodeUtf8(this.bytes().subarray(address >>> 0, (address >>> 0) + length)); }
  /** The engine's NUL-terminated text at `address`; the search for its end
   *  stops at the end of the memory and after kLongestEngineText bytes. */
  cString(address) {
    const bytes = this.bytes();
    const start = address >>> 0;
    const limit = Math.max(start, Math.min(bytes.length, start + kLongestEngineText + 1));
    const end = bytes.subarray(start, limit).indexOf(0);
    if (end < 0) throw new Error(`the engine's text at ${start} has no end within ${limit - start} bytes`);
    return decodeUtf8(bytes.subarray(start, start + end));
  }
  put(text) {
    const bytes = encodeUtf8(text);
    const address = this.exports.ov_patch_malloc(bytes.length + 1) >>> 0;
    this.bytes().set(bytes, address);
    this.bytes()[address + bytes.length] = 0;
    return [address, bytes.length];
  }

  /** Tells the watcher of the call about to be made; see the constructor. */
  enter(id, module, call) {
    if (this.watch !== null) this.watch(id, module, call);
  }

  library(name) {
    if (!this.libraries.has(name)) {
      const compiled = this.libraryModules[name];
      if (!compiled) return null;
      this.enter(-1, name, 'instantiation');
      this.libraries.set(name, instantiateModuleLibrary(compiled, libraryOptions(name)));
    }
    return this.libraries.get(name);
  }

  /** The pin table of `name`, as JSON into the engine's memory. */
  describe(name, out, capacity) {
    const library = this.library(name);
    if (library === null) return -1;
    this.enter(-1, name, 'main');
    const module = library.createModule();
    this.enter(-1, name, 'GetModuleProperties');
    const properties = module.moduleProperties();
    this.enter(-1, name, 'GetPinProperties');
    const pins = [];
    for (let index = 0; index < module.pinCount; ++index) {
      const pin = module.pinProperties(index);
      pins.push({ name: pin.name, direction: pin.direction, datatype: pin.datatype,
                  default: pin.defaultValue, items: pin.datatypeExtra, flags: pin.flags });
    }
    this.enter(-1, name, 'Close');
    module.close();
    const text = encodeUtf8(JSON.stringify({ name: properties ? properties.name : null, pins }));
    if (text.length > capacity) return -1;
    this.bytes().set(text, out >>> 0);
    return text.length;
  }

  audioFrames(path, channel, rate) {
    const sound = this.sounds[path];
    if (!sound) return -1;
    if (sound.error) return -3;
    if (channel > sound.channels.length) return -2;
    new Float64Array(this.exports.memory.buffer, rate >>> 0, 1)[0] = sound.sampleRate;
    return sound.channels[0].length;
  }

  /** Why `path` could not be read, as UTF-8 into the engine's memory. */
  audioError(path, out, capacity) {
    const text = encodeUtf8(String(this.sounds[path].error)).subarray(0, capacity);
    this.bytes().set(text, out >>> 0);
    return text.length;
  }

  audioCopy(path, channel, out) {
    const samples = this.sounds[path].channels[channel - 1];
    new Float32Array(this.exports.memory.buffer, out >>> 0, samples.length).set(samples);
  }

  createInstance(name) {
    const library = this.library(name);
    this.enter(this.instances.length, name, 'main');
    const module = library.createModule();
    module.moduleName = name;
    module.announced = 0;
    this.instances.push(module);
    return this.instances.length - 1;
  }

  /** The statuses an instance reported since the last call, into the engine's
   *  report records ({pin, status, time}); the rest of its requests are dropped. */
  reports(blocks, at, capacity) {
    this.memoryViews();
    const view = this.engineData;
    const count = Math.min(blocks.reportCount, capacity);
    for (let k = 0; k < count; ++k) {
      view.setInt32(at + 12 * k, blocks.reports[3 * k], true);
      view.setInt32(at + 12 * k + 4, blocks.reports[3 * k + 1], true);
      view.setInt32(at + 12 * k + 8, blocks.reports[3 * k + 2], true);
    }
    blocks.reportCount = 0;
    return count;
  }

  startInstance(id, rate, block, reports, capacity) {
    const module = this.instances[id];
    this.enter(id, module.moduleName, 'SetSampleRate');
    module.setSampleRate(rate);
    this.enter(id, module.moduleName, 'SetBlockSize');
    module.setBlockSize(block);
    this.enter(id, module.moduleName, 'Open');
    module.open();
    module.allocateBuffers(block);
    this.enter(id, module.moduleName, 'GetPinProperties');
    module.descriptions = [];
    for (let pin = 0; pin < module.pinCount; ++pin) module.descriptions.push(module.pinProperties(pin));
    // From here on its requests go straight to its report records, kept in
    // place of a list of them; what it asked before is not reported
    // (pinProperties is not the module's request).
    const blocks = new InstanceBlocks(module, this.exports.memory);
    module.blocks = blocks;
    module.requests.length = 0;
    module.takeRequest = (code, index, value, ptr) => blocks.take(code, index, value, ptr);
    return this.reports(blocks, reports >>> 0, capacity);
  }

  /** One block: the engine's input buffers into the instance's, process,
   *  the instance's outputs back into the engine's buffers. Every view is
   *  one kept from the last block: a block makes no garbage. */
  processInstance(id, buffers, frames, reports, capacity) {
    const module = this.instances[id];
    const blocks = module.blocks;
    this.memoryViews();
    const words = this.engineWords;
    const first = buffers >>> 2;  // the engine's table of buffer addresses, by pin
    for (let k = 0; k < blocks.inputs.length; ++k) {
      const pin = blocks.inputs[k];
      const address = words[first + pin];
      if (address === 0) continue;
      blocks.moduleViews[pin].at(module.buffers[pin], frames).set(blocks.engineViews[pin].at(address, frames));
    }
    if ((module.announced & kFirstProcess) === 0 || this.watchEveryCall) {
      module.announced |= kFirstProcess;
      this.enter(id, module.moduleName, 'Process');
    }
    module.process(0, frames);
    for (let k = 0; k < blocks.outputs.length; ++k) {
      const pin = blocks.outputs[k];
      const address = words[first + pin];
      if (address === 0) continue;
      blocks.engineViews[pin].at(address, frames).set(blocks.moduleViews[pin].at(module.buffers[pin], frames));
    }
    return this.reports(blocks, reports, capacity);
  }

  updatePin(id, time, pin, status, value) {
    const module = this.instances[id];
    if ((module.announced & kFirstAddEvent) === 0 || this.watchEveryCall) {
      module.announced |= kFirstAddEvent;
      this.enter(id, module.moduleName, 'AddEvent');
    }
    module.updatePin(time, pin, status, value);
  }

  stopInstance(id) {
    const module = this.instances[id];
    if (module.closed) return;
    this.enter(id, module.moduleName, 'Close');
    module.close();
  }

  /** Reads the patch in `text`; {ok: true} or {ok: false, error}. */
  load(text, origin = 'patch') {
    const [textAddress, textLength] = this.put(text);
    const [originAddress, originLength] = this.put(origin);
    const ok = this.exports.ov_patch_load(textAddress, textLength, originAddress, originLength) === 1;
    this.exports.ov_patch_free(textAddress);
    this.exports.ov_patch_free(originAddress);
    if (!ok) return { ok, error: this.cString(this.exports.ov_patch_error()) };
    this.sampleRate = this.exports.ov_patch_rate();
    this.block = this.exports.ov_patch_block();
    this.length = this.exports.ov_patch_length();
    this.outputs = [];
    for (let i = 0; i < this.exports.ov_patch_output_count(); ++i) {
      this.outputs.push({ instance: this.exports.ov_patch_output_instance(i),
                          pin: this.exports.ov_patch_output_pin(i),
                          view: new FloatView(this.exports.memory) });
    }
    return { ok };
  }

  /** Before start(): audio input `pin` of `instance` is fed from outside;
   *  returns a function giving the view to fill before each renderBlock()
   *  (the same one each time, until the engine's memory grows). */
  feedLive(instance, pin) {
    const address = this.exports.ov_patch_feed_live(instance, pin) >>> 0;
    if (address === 0) return null;
    const view = new FloatView(this.exports.memory);
    return () => view.at(address, this.block);
  }
  start() { this.exports.ov_patch_start(); }
  /** The next block's frames; 0 once the patch has ended. */
  renderBlock() { return this.exports.ov_patch_render_block(); }
  stop() { this.exports.ov_patch_stop(); }
  get position() { return this.exports.ov_patch_position(); }
  /** The last block of output `index` (a view, the same from block to block:
   *  copy it before the next call). */
  output(index, frames) {
    const output = this.outputs[index];
    return output.view.at(this.exports.ov_patch_buffer(output.instance, output.pin) >>> 0, frames);
  }
  /** A setting or switch takes `value` (an enum's item index, a float's bits) from the next block. */
  setPin(instance, pin, value) { return this.exports.ov_patch_set_pin(instance, pin, value | 0) !== -1; }

  /** An audio input fed by a source holds the constant `level` from the next block. */
  setLevel(instance, pin, level) { return this.exports.ov_patch_set_level(instance, pin, level) !== -1; }

  /** As setPin and setLevel, at frame `at` of the next block (one already
   *  rendered: the block's first frame). Each of the four answers false when
   *  the engine refused the change: it holds as many changes still to come
   *  as it can, and this one is not played. */
  setPinAt(instance, pin, value, at) { return this.exports.ov_patch_set_pin_at(instance, pin, value | 0, at) !== -1; }
  setLevelAt(instance, pin, level, at) { return this.exports.ov_patch_set_level_at(instance, pin, level, at) !== -1; }

  /** The whole patch, offline: one Float32Array per output. `progress`,
   *  when given, is told the position after each block. */
  renderAll(progress = null) {
    const outputs = this.outputs.map(() => new Float32Array(this.length));
    this.start();
    for (let frames; (frames = this.renderBlock()) > 0;) {
      const at = this.position - frames;
      outputs.forEach((samples, i) => samples.set(this.output(i, frames), at));
      if (progress !== null) progress(this.position);
    }
    this.stop();
    return outputs;
  }
}
