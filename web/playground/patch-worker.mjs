// The page's calls into module libraries, off the page's thread: a library
// met for the first time (tried: instantiated, main called, described,
// opened, a short silent render, closed), a patch read by the engine (its
// rate, length and outputs) and a patch rendered offline. Each runs in a
// Worker of its own, made for it, which the page watches (PatchWorker.mjs):
// before every call into a library it is told which, so a call that never
// returns is named when the page ends the Worker, and the page's thread
// never waits on a library.
//
// In:  {task: 'trial', name, library}                       (a compiled library)
//      {task: 'check' | 'render', engine, libraries, sounds, text, origin}
//      a render's `watchFrom`: from the block that ends past this frame on,
//      every call is told, the per-block ones included (to find the call
//      that held a render before, which the same render meets again)
// Out: {entering: {instance, module, call}}  before a call into a library
//      {progress: frame}                       a render's position, now and then
//      {result} or {error, libraryFault}       once, at the end ('trap', 'fault'
//                                              or false: not the library's)
import { instantiateModuleLibrary, ModuleLibraryFault, ModuleLibraryTrap, PinDatatype }
  from '../module-host/ModuleHost.mjs';
import { libraryOptions, PatchHost, pinTableOf } from './PatchHost.mjs';

/** The tried library's short silent render: blocks of this many frames. */
const kTrialRate = 48000;
const kTrialBlock = 64;
const kTrialBlocks = 16;
/** How often a render says where it is, in milliseconds. */
const kProgressEvery = 100;

// A render tells where it is after each block in which a call was told, so
// the page knows those calls returned, and every kProgressEvery ms.
let told = false;
const enter = (instance, module, call) => {
  told = true;
  postMessage({ entering: { instance, module, call } });
};

/** A library's first meeting: what a host does with a module before it
 *  plays one, on silence. Its pin table, as the page keeps it. */
function tryLibrary(name, library) {
  const quiet = { ...libraryOptions(name), stderr: () => {} };
  enter(-1, name, 'instantiation');
  const instantiated = instantiateModuleLibrary(library, quiet);
  enter(-1, name, 'main');
  const module = instantiated.createModule();
  if (module === null) throw new Error('main returned no module');
  enter(-1, name, 'GetModuleProperties');
  module.moduleProperties();
  enter(-1, name, 'GetPinProperties');
  const pins = pinTableOf(module);
  enter(-1, name, 'SetSampleRate');
  module.setSampleRate(kTrialRate);
  enter(-1, name, 'SetBlockSize');
  module.setBlockSize(kTrialBlock);
  enter(-1, name, 'Open');
  module.open();
  module.allocateBuffers(kTrialBlock);
  enter(-1, name, 'Process');
  for (let block = 0; block < kTrialBlocks; ++block) {
    // Silence in: every audio buffer zeroed again, as what came out of the
    // last block may be the next one's input.
    module.pins.forEach((pin, index) => {
      if (pin.datatype === PinDatatype.Audio) module.buffer(index).fill(0);
    });
    module.process(0, kTrialBlock);
  }
  enter(-1, name, 'Close');
  module.close();
  return { pins };
}

/** The patch read, or the reader's message as an Error. */
function loadPatch({ engine, libraries, sounds, text, origin }) {
  const host = new PatchHost(engine, libraries, sounds, enter);
  const loaded = host.load(text, origin);
  if (!loaded.ok) throw new Error(loaded.error);
  return host;
}

function shape(host) {
  return { rate: host.sampleRate, length: host.length, block: host.block, outputs: host.outputs.length };
}

function render(request) {
  const host = loadPatch(request);
  const watchFrom = request.watchFrom ?? Infinity;
  let toldAt = performance.now();
  const channels = host.renderAll((position) => {
    if (position >= watchFrom) host.watchEveryCall = true;
    const now = performance.now();
    if (!told && now - toldAt < kProgressEvery) return;
    told = false;
    toldAt = now;
    postMessage({ progress: position });
  });
  return { result: { ...shape(host), channels }, transfer: channels.map((c) => c.buffer) };
}

onmessage = ({ data }) => {
  try {
    if (data.task === 'trial') postMessage({ result: tryLibrary(data.name, data.library) });
    else if (data.task === 'check') postMessage({ result: shape(loadPatch(data)) });
    else if (data.task === 'render') {
      const { result, transfer } = render(data);
      postMessage({ result }, transfer);
    } else throw new Error(`no task ${data.task}`);
  } catch (error) {
    // A trap (its message names the library and the call) or what a
    // library handed over that cannot be read (it names the library) is the
    // library's fault.
    const libraryFault = error instanceof ModuleLibraryTrap ? 'trap' : error instanceof ModuleLibraryFault && 'fault';
    postMessage({ error: String(error && error.message ? error.message : error), libraryFault });
  }
};
