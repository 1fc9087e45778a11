// The playground page: picks or builds a patch, plays it live through the
// AudioWorklet (playground-processor.js), shows a scope of the first output,
// and renders it offline into a WAV file. The sound is computed only by the
// patch engine and the modules, in WebAssembly; this file is the front end.
import { instantiateModuleLibrary, PinDatatype, PinDirection } from '../module-host/ModuleHost.mjs';
import { PatchHost } from './PatchHost.mjs';
import { readWav, writeWav } from './wav.mjs';

const $ = (id) => document.getElementById(id);
const state = {
  site: null,            // playground.json: modules and examples
  engine: null,          // compiled patch_engine.wasm
  libraries: {},         // module name -> compiled library
  pinTables: {},         // module name -> [{name, direction, datatype, items}]
  soundCache: new Map(), // file name -> {sampleRate, channels}
  live: null,            // {context, node, source, stream} while playing
  report: { scopes: 0, peak: 0, errors: [] },
};

function setStatus(text, isError = false) {
  $('status').textContent = text;
  $('status').className = isError ? 'status error' : 'status';
  if (isError) state.report.errors.push(text);
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot fetch ${url}: ${response.status}`);
  return response.arrayBuffer();
}

/** Each module's pin table, read from an instance made for the purpose. */
function readPinTable(name) {
  const module = instantiateModuleLibrary(state.libraries[name]).createModule();
  const pins = [];
  for (let index = 0; index < module.pinCount; ++index) {
    const pin = module.pinProperties(index);
    pins.push({ index, name: pin.name, direction: pin.direction, datatype: pin.datatype,
                defaultValue: pin.defaultValue,
                items: pin.datatypeExtra ? pin.datatypeExtra.split(',') : [] });
  }
  module.close();
  return pins;
}

function patchObject() {
  return JSON.parse($('patch-text').value);
}

function setPatchObject(patch) {
  $('patch-text').value = JSON.stringify(patch, null, 2);
  refreshForms();
}

/** Every sound file the patch names, fetched beside the examples. */
async function soundsOf(patch) {
  const sounds = {};
  for (const instance of Object.values(patch.instances ?? {})) {
    for (const source of Object.values(instance.inputs ?? {})) {
      if (source && typeof source === 'object' && typeof source.file === 'string') {
        if (!state.soundCache.has(source.file)) {
          state.soundCache.set(source.file, readWav(await fetchBytes(`examples/${source.file}`)));
        }
        sounds[source.file] = state.soundCache.get(source.file);
      }
    }
  }
  return sounds;
}

/** The patch read by the engine on this thread: its errors, rate, length and outputs. */
async function checkPatch(text, origin) {
  const sounds = await soundsOf(JSON.parse(text));
  const host = new PatchHost(state.engine, state.libraries, sounds);
  const loaded = host.load(text, origin);
  if (!loaded.ok) throw new Error(loaded.error);
  return { host, sounds };
}

function pinName(name) { return name.trim(); }

function instancePins(patch) {
  const rows = [];
  Object.entries(patch.instances ?? {}).forEach(([name, instance], index) => {
    for (const pin of state.pinTables[instance.module] ?? []) rows.push({ instance: name, index, pin });
  });
  return rows;
}

/** The controls, the cable lists and the live input list, from the patch text. */
function refreshForms() {
  let patch;
  try {
    patch = patchObject();
  } catch (error) {
    setStatus(`the patch is not JSON: ${error.message}`, true);
    return;
  }
  const rows = instancePins(patch);
  const fill = (select, options, keep = []) => {
    select.replaceChildren(...keep);
    for (const [value, label] of options) select.append(new Option(label, value));
  };
  const audioOutputs = rows.filter((r) => r.pin.direction === PinDirection.Out && r.pin.datatype === PinDatatype.Audio)
    .map((r) => [`${r.instance}.${pinName(r.pin.name)}`, `${r.instance}.${pinName(r.pin.name)}`]);
  fill($('cable-from'), audioOutputs);
  fill($('hear-output'), audioOutputs);
  const audioInputs = rows.filter((r) => r.pin.direction !== PinDirection.Out && r.pin.datatype === PinDatatype.Audio);
  fill($('cable-to'), audioInputs.map((r) => [`${r.instance}.${pinName(r.pin.name)}`, `${r.instance}.${pinName(r.pin.name)}`]));
  const cabled = new Set((patch.cables ?? []).map((c) => c.to));
  fill($('live-pin'), audioInputs.filter((r) => !cabled.has(`${r.instance}.${pinName(r.pin.name)}`))
    .map((r) => [`${r.index}:${r.pin.index}`, `${r.instance}.${pinName(r.pin.name)}`]),
  [new Option("nothing: the patch's own sources", '')]);
  $('about').textContent = patch.about ?? '';

  const controls = $('controls');
  controls.replaceChildren();
  Object.entries(patch.instances ?? {}).forEach(([name, instance], instanceIndex) => {
    // Switches and settings, and the audio inputs that hold a constant (no
    // cable, no signal, no file): Pitch, Gate and Record become knobs.
    const pins = (state.pinTables[instance.module] ?? []).filter((pin) => {
      if (pin.direction === PinDirection.Out) return false;
      if (pin.datatype !== PinDatatype.Audio) return true;
      const source = (instance.inputs ?? {})[pinName(pin.name)];
      return !cabled.has(`${name}.${pinName(pin.name)}`) &&
        (source === undefined || typeof source === 'number');
    });
    if (pins.length === 0) return;
    const box = document.createElement('fieldset');
    box.append(Object.assign(document.createElement('legend'), { textContent: `${name} (${instance.module})` }));
    for (const pin of pins) {
      const label = document.createElement('label');
      label.append(`${pinName(pin.name)} `);
      const current = (instance.settings ?? {})[pinName(pin.name)] ?? (instance.settings ?? {})[pin.name];
      let input;
      if (pin.datatype === PinDatatype.Audio) {
        // A level, as the patch writes it (the pin's default is in volts: a tenth).
        input = Object.assign(document.createElement('input'), { type: 'number', step: '0.01' });
        const given = (instance.inputs ?? {})[pinName(pin.name)];
        input.value = String(given ?? Number(pin.defaultValue ?? 0) / 10);
      } else if (pin.datatype === PinDatatype.Enum) {
        input = document.createElement('select');
        pin.items.forEach((item, i) => input.append(new Option(item, String(i))));
        const chosen = current === undefined ? Number(pin.defaultValue ?? 0)
          : typeof current === 'number' ? current : pin.items.findIndex((item) => item.toLowerCase() === String(current).toLowerCase());
        input.value = String(Math.max(0, chosen));
      } else if (pin.datatype === PinDatatype.Bool) {
        input = Object.assign(document.createElement('input'), { type: 'checkbox' });
        input.checked = current === undefined ? Number(pin.defaultValue ?? 0) !== 0 : [true, 1, 'on', 'true', '1'].includes(current);
      } else {
        input = Object.assign(document.createElement('input'), { type: 'number', step: 'any' });
        input.value = String(current ?? pin.defaultValue ?? 0);
      }
      input.addEventListener('change', () => changeSetting(name, instanceIndex, pin, input));
      label.append(input);
      box.append(label);
    }
    controls.append(box);
  });
}

const floatBits = new Float32Array(1);
const intBits = new Int32Array(floatBits.buffer);

/** A control moved: the patch text takes the value, and a playing patch hears it from its next block. */
function changeSetting(instanceName, instanceIndex, pin, input) {
  const patch = patchObject();
  const instance = patch.instances[instanceName];
  instance.settings = instance.settings ?? {};
  let value;
  if (pin.datatype === PinDatatype.Audio) {
    const level = Number(input.value);
    instance.inputs = instance.inputs ?? {};
    instance.inputs[pinName(pin.name)] = level;
    $('patch-text').value = JSON.stringify(patch, null, 2);
    if (state.live) state.live.node.port.postMessage({ setLevel: { instance: instanceIndex, pin: pin.index, level } });
    return;
  }
  if (pin.datatype === PinDatatype.Enum) {
    value = Number(input.value);
    instance.settings[pinName(pin.name)] = pin.items[value];
  } else if (pin.datatype === PinDatatype.Bool) {
    value = input.checked ? 1 : 0;
    instance.settings[pinName(pin.name)] = input.checked ? 'on' : 'off';
  } else {
    floatBits[0] = Number(input.value);
    value = pin.datatype === PinDatatype.Float ? intBits[0] : Math.trunc(Number(input.value));
    instance.settings[pinName(pin.name)] = Number(input.value);
  }
  $('patch-text').value = JSON.stringify(patch, null, 2);
  if (state.live) state.live.node.port.postMessage({ setPin: { instance: instanceIndex, pin: pin.index, value } });
}

function processorOptions(text, origin, sounds, live) {
  return { engine: state.engine, libraries: state.libraries, sounds, patch: text, origin, live };
}

function drawScope(samples) {
  const canvas = $('scope');
  const g = canvas.getContext('2d');
  g.fillStyle = '#10141c';
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = '#334';
  g.beginPath();
  g.moveTo(0, canvas.height / 2);
  g.lineTo(canvas.width, canvas.height / 2);
  g.stroke();
  g.strokeStyle = '#7fd1ff';
  g.beginPath();
  for (let x = 0; x < canvas.width; ++x) {
    const s = samples[Math.floor((x / canvas.width) * samples.length)];
    const y = canvas.height / 2 - (Math.max(-1.2, Math.min(1.2, s)) / 1.2) * (canvas.height / 2 - 4);
    if (x === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
}

async function play() {
  await stop();
  const text = $('patch-text').value;
  let checked;
  try {
    checked = await checkPatch(text, 'patch.json');
  } catch (error) {
    setStatus(error.message, true);
    return;
  }
  const { host, sounds } = checked;
  const context = new AudioContext({ sampleRate: host.sampleRate });
  await context.audioWorklet.addModule('playground-processor.js');
  let live = null;
  let source = null;
  let stream = null;
  const feed = $('live-pin').value;
  if (feed) {
    const [instance, pin] = feed.split(':').map(Number);
    live = { instance, pin };
    if ($('live-source').value === 'microphone') {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      source = context.createMediaStreamSource(stream);
    } else {
      const file = $('live-file').files[0];
      if (!file) {
        setStatus('choose a sound file to feed the patch', true);
        await context.close();
        return;
      }
      source = context.createBufferSource();
      source.buffer = await context.decodeAudioData(await file.arrayBuffer());
      source.loop = true;
      source.start();
    }
  }
  const node = new AudioWorkletNode(context, 'playground-processor', {
    numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [Math.max(1, host.outputs.length)],
    processorOptions: processorOptions(text, 'patch.json', sounds, live),
  });
  node.port.onmessage = (event) => {
    const { scope, error, ended } = event.data;
    if (scope) {
      ++state.report.scopes;
      for (const s of scope) state.report.peak = Math.max(state.report.peak, Math.abs(s));
      drawScope(scope);
    }
    if (error) setStatus(`audio thread: ${error}`, true);
    if (ended) setStatus('the patch has ended');
  };
  node.onprocessorerror = () => setStatus('audio thread: the processor failed', true);
  if (source) source.connect(node);
  node.connect(context.destination);
  state.live = { context, node, source, stream };
  $('play').disabled = true;
  $('stop').disabled = false;
  setStatus(`playing at ${host.sampleRate} Hz, blocks of ${host.block}${live ? ', with a live input' : ''}`);
}

async function stop() {
  if (!state.live) return;
  const { context, stream } = state.live;
  state.live = null;
  if (stream) stream.getTracks().forEach((track) => track.stop());
  await context.close();
  $('play').disabled = false;
  $('stop').disabled = true;
}

/** The patch through an OfflineAudioContext: one channel per output. */
async function renderOffline(text, origin) {
  const { host, sounds } = await checkPatch(text, origin);
  const channels = Math.max(1, host.outputs.length);
  const context = new OfflineAudioContext({ numberOfChannels: channels, length: host.length,
                                            sampleRate: host.sampleRate });
  await context.audioWorklet.addModule('playground-processor.js');
  const node = new AudioWorkletNode(context, 'playground-processor', {
    numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [channels],
    channelCountMode: 'explicit', channelInterpretation: 'discrete',
    processorOptions: processorOptions(text, origin, sounds, null),
  });
  const errors = [];
  node.port.onmessage = (event) => { if (event.data.error) errors.push(event.data.error); };
  node.connect(context.destination);
  const rendered = await context.startRendering();
  if (errors.length) throw new Error(errors.join('; '));
  const out = [];
  for (let c = 0; c < rendered.numberOfChannels; ++c) out.push(rendered.getChannelData(c));
  return { sampleRate: host.sampleRate, channels: out };
}

async function renderAndDownload() {
  try {
    setStatus('rendering…');
    const { sampleRate, channels } = await renderOffline($('patch-text').value, 'patch.json');
    const url = URL.createObjectURL(new Blob([writeWav(sampleRate, channels)], { type: 'audio/wav' }));
    const link = Object.assign(document.createElement('a'), { href: url, download: 'patch.wav' });
    document.body.append(link);
    link.click();
    link.remove();
    setStatus(`rendered ${channels[0].length} frames of ${channels.length} output(s) into patch.wav`);
  } catch (error) {
    setStatus(error.message, true);
  }
}

async function loadExample(file) {
  const text = new TextDecoder().decode(await fetchBytes(`examples/${file}`));
  $('patch-text').value = text;
  refreshForms();
}

function addInstance() {
  const patch = patchObject();
  const name = $('new-name').value.trim();
  if (!name || name.includes('.') || (patch.instances ?? {})[name]) {
    setStatus('an instance needs a new name without "."', true);
    return;
  }
  patch.instances = patch.instances ?? {};
  patch.instances[name] = { module: $('new-module').value };
  setPatchObject(patch);
}

function addCable() {
  const patch = patchObject();
  patch.cables = patch.cables ?? [];
  patch.cables.push({ from: $('cable-from').value, to: $('cable-to').value });
  setPatchObject(patch);
}

/** An output to hear and to render: the patch's outputs are the page's channels. */
function addOutput() {
  const patch = patchObject();
  const pin = $('hear-output').value;
  if (!pin) return;
  patch.outputs = patch.outputs ?? {};
  patch.outputs[pin] = `${pin.replace(/[^A-Za-z0-9]+/g, '-')}.wav`;
  setPatchObject(patch);
}

function base64(samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function start() {
  state.site = JSON.parse(new TextDecoder().decode(await fetchBytes('playground.json')));
  state.engine = await WebAssembly.compile(await fetchBytes('wasm/patch_engine.wasm'));
  for (const name of state.site.modules) {
    state.libraries[name] = await WebAssembly.compile(await fetchBytes(`wasm/${name}.wasm`));
    state.pinTables[name] = readPinTable(name);
    $('new-module').append(new Option(name, name));
  }
  for (const example of state.site.examples) $('examples').append(new Option(example.title, example.file));
  $('examples').addEventListener('change', () => loadExample($('examples').value));
  $('patch-text').addEventListener('change', refreshForms);
  $('play').addEventListener('click', play);
  $('stop').addEventListener('click', stop);
  $('render').addEventListener('click', renderAndDownload);
  $('add-instance').addEventListener('click', addInstance);
  $('add-cable').addEventListener('click', addCable);
  $('add-output').addEventListener('click', addOutput);
  await loadExample(state.site.examples[0].file);
  setStatus('ready');
}

// What the browser tests drive.
window.playground = {
  ready: start().catch((error) => setStatus(error.message, true)),
  examples: () => state.site.examples.map((e) => e.file),
  async renderExample(file) {
    const text = new TextDecoder().decode(await fetchBytes(`examples/${file}`));
    const { sampleRate, channels } = await renderOffline(text, file);
    return { sampleRate, channels: channels.map(base64) };
  },
  selectExample: (file) => { $('examples').value = file; return loadExample(file); },
  /** The patch as the page holds it (built, or an example with its controls moved). */
  patchText: () => $('patch-text').value,
  setPatchText: (text) => { $('patch-text').value = text; refreshForms(); },
  async renderCurrent() {
    const { sampleRate, channels } = await renderOffline($('patch-text').value, 'patch.json');
    return { sampleRate, channels: channels.map(base64) };
  },
  play, stop,
  report: () => ({ ...state.report, playing: state.live !== null,
                   contextState: state.live ? state.live.context.state : null }),
};
