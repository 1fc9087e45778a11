// The playground page: a patch (its JSON text, the one model: PatchDocument)
// picked from the presets, opened, shared in the address or built by hand;
// played live through the AudioWorklet (playground-processor.js) with a
// level, a meter and a scope; rendered offline into a WAV file. The sound is
// computed only by the patch engine and the modules, in WebAssembly; this
// file is the front end. It never calls into an author's library itself: the
// library is met, each patch read and rendered offline in a Worker that the
// page ends when a call does not return (PatchWorker.mjs), and the audio
// thread is watched while it plays.
import { instantiateModuleLibrary, PinDatatype, PinDirection } from '../module-host/ModuleHost.mjs';
import { Controls } from './Controls.mjs';
import { kKeyNotes, NotePlayer, noteName } from './NotePlayer.mjs';
import { PatchDocument } from './PatchDocument.mjs';
import { pinTableOf } from './PatchHost.mjs';
import { runTask, WorkerStopped } from './PatchWorker.mjs';
import { PatchView, removeInstance, renameInstance, samePin } from './PatchView.mjs';
import { Timeline } from './Timeline.mjs';
import { TimelineStrip } from './TimelineStrip.mjs';
import { fragmentOf, textOfFragment } from './share.mjs';
import { SoundLibrary } from './sounds.mjs';
import { writeWav } from './wav.mjs';

const $ = (id) => document.getElementById(id);
/** The rates an AudioContext plays at in every browser. */
const kLowestRate = 3000;
const kHighestRate = 768000;
/** The most bytes a patch file opened in the page may have. */
const kMostPatchBytes = 4 << 20;
/** The most bytes a module library chosen in the page may have. */
const kMostModuleBytes = 64 << 20;
/** How long a call into a library may last, in a Worker, in seconds. */
const kCallSeconds = 3;
/** How long the render made again to find the call that held it waits for
 *  a call telling every one it makes, in seconds. */
const kFindCallSeconds = 1;
/** How long the audio thread may go without a word while it plays, in ms. */
const kAudioThreadSilenceMs = 1000;
/** An offline render may last this long, plus kRenderSecondsPerSecond for
 *  every second of the patch: far beyond any that plays in real time. */
const kRenderSeconds = 5;
const kRenderSecondsPerSecond = 2;

const doc = new PatchDocument();
const sounds = new SoundLibrary();
const state = {
  site: null,            // playground.json: modules and examples
  engine: null,          // compiled patch_engine.wasm
  libraries: {},         // module name -> compiled library
  pinTables: {},         // module name -> [{index, name, direction, datatype, defaultValue, items}]
  origin: 'patch.json',  // the patch's file name, for the reader's messages
  live: null,            // {context, node, source, stream, gain} while playing
  checking: 0,           // the latest check's number: older answers are dropped
  rendering: null,       // the offline render under way (a RenderJob), for Cancel
  report: { scopes: 0, peak: 0, errors: [] },
};

function setStatus(text, isError = false) {
  $('status').textContent = text;
  $('status').className = isError ? 'status error' : 'status';
  if (isError) state.report.errors.push(text);
}

/** A fault shown beside what caused it (the element `where`), or cleared. */
function showError(where, text) {
  $(where).textContent = text ?? '';
  if (text) state.report.errors.push(text);
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot fetch ${url}: ${response.status}`);
  return response.arrayBuffer();
}

/** Each module's pin table, read from an instance made for the purpose. */
function readPinTable(name) {
  const module = instantiateModuleLibrary(state.libraries[name]).createModule();
  if (module === null) throw new Error('main returned no module');
  const pins = pinTableOf(module);
  module.close();
  return pins;
}

const pinName = (name) => name.trim();

/** The library call a Worker or the audio thread was in, in words:
 *  "instance 'c' (module crossings)" or "module crossings". */
function callerOf(entering, parsed) {
  if (entering.instance < 0) return `module ${entering.module}`;
  const names = parsed && parsed.instances && typeof parsed.instances === 'object' ? Object.keys(parsed.instances) : [];
  const name = names[entering.instance];
  return `${name === undefined ? `instance ${entering.instance}` : `instance '${name}'`} (module ${entering.module})`;
}

/** An offline render, cancelled as a whole: its check, then its render. */
class RenderJob {
  constructor() {
    this.cancelled = false;
    this.run = null;  // the task under way
  }
  cancel() {
    this.cancelled = true;
    if (this.run) this.run.cancel();
  }
}

/** `task` ('check' or 'render') of the patch in a Worker; a library that does
 *  not return, or traps, fails it with a message naming the instance and the
 *  call. `job`: the RenderJob it is part of, if any. */
async function patchTask(task, text, origin, parsed, patchSounds, options = {}, job = null) {
  const cancelled = () => new Error(`${origin}: the render was cancelled`);
  if (job && job.cancelled) throw cancelled();
  const request = { task, engine: state.engine, libraries: state.libraries, sounds: patchSounds, text, origin };
  const run = runTask(request, { silence: kCallSeconds, ...options });
  if (job) job.run = run;
  try {
    return await run.done;
  } catch (error) {
    let entering = error.entering;
    if (error instanceof WorkerStopped) {
      if (error.why === 'cancelled') throw cancelled();
      if (error.why === 'limit') throw new Error(`${origin}: the render ${error.message}`);
      if (!entering && task === 'render') entering = await findHeldCall(request, error.progress, options.limit, job);
      if (job && job.cancelled) throw cancelled();
      const what = entering ? `${callerOf(entering, parsed)} did not return from ${entering.call}`
        : 'a module did not return from its call';
      throw new Error(`${origin}: ${what} within ${error.seconds} s`);
    }
    if (error.libraryFault && entering && entering.instance >= 0) {
      const call = error.libraryFault === 'fault' ? ` (in ${entering.call})` : '';
      throw new Error(`${origin}: ${callerOf(entering, parsed)}: ${error.message}${call}`);
    }
    throw error;
  }
}

/** The call that held a render which had told every call it made the first
 *  time (so not this one): the same render again, from the last frame it
 *  reached on, telling every call; the engine and the libraries are
 *  deterministic, so it is held by the same call. Null if it is not. */
async function findHeldCall(request, progress, limit, job) {
  if (job && job.cancelled) return null;
  const run = runTask({ ...request, watchFrom: progress ?? 0 }, { silence: kFindCallSeconds, limit });
  if (job) job.run = run;
  try {
    await run.done;
    return null;
  } catch (error) {
    return error instanceof WorkerStopped && error.why === 'silence' ? error.entering : null;
  }
}

/** The patch read by the engine, in a Worker: its rate, length, block and
 *  number of outputs, or the reader's message (FILE:LINE:COLUMN: PATH: what
 *  was expected). */
async function checkPatch(text, origin, job = null) {
  let parsed = null;
  try { parsed = JSON.parse(text); } catch { /* the engine says where */ }
  const patchSounds = await sounds.soundsOf(parsed);
  const { rate, length, block, outputs } = await patchTask('check', text, origin, parsed, patchSounds, {}, job);
  state.rate = rate;
  state.shape = { rate, length };
  if (!(rate >= kLowestRate && rate <= kHighestRate)) {
    throw new Error(`${origin}${placeOf(text, 'rate')}: rate: this browser plays sample rates from ` +
                    `${kLowestRate} to ${kHighestRate} Hz, not ${rate}`);
  }
  return { patch: { sampleRate: rate, length, block, outputs }, parsed, sounds: patchSounds };
}

/** ":LINE:COLUMN" of the top-level item `key`'s value in `text`, as the reader gives places. */
function placeOf(text, key) {
  const match = new RegExp(`"${key}"\\s*:\\s*`).exec(text);
  if (!match) return '';
  const before = text.slice(0, match.index + match[0].length).split('\n');
  return `:${before.length}:${before[before.length - 1].length + 1}`;
}

/** The reader's verdict on the text as it stands, beside the text. */
async function checkNow() {
  const number = ++state.checking;
  let message = '';
  try {
    await checkPatch(doc.text, state.origin);
  } catch (error) {
    message = error.message;
  }
  if (number === state.checking) {
    showError('patch-error', message);
    const { patch } = doc.parse();
    if (patch && !message) views.strip.render(patch, state.shape);
  }
  return message;
}

let checkTimer = 0;
function scheduleCheck() {
  clearTimeout(checkTimer);
  checkTimer = setTimeout(checkNow, 250);
}

function instancePins(patch) {
  const rows = [];
  Object.entries(patch.instances ?? {}).forEach(([name, instance], index) => {
    for (const pin of state.pinTables[instance?.module] ?? []) rows.push({ instance: name, index, pin });
  });
  return rows;
}

/** Every view of the patch, drawn again from its text. */
function refreshViews() {
  $('undo').disabled = !doc.canUndo;
  $('redo').disabled = !doc.canRedo;
  const { patch } = doc.parse();
  if (!patch) return;  // the reader's message is beside the text; the views wait for JSON
  const rows = instancePins(patch);
  const fill = (select, options, keep = []) => {
    const before = select.value;
    select.replaceChildren(...keep);
    for (const [value, label] of options) select.append(new Option(label, value));
    if ([...select.options].some((o) => o.value === before)) select.value = before;
  };
  const audioOutputs = rows.filter((r) => r.pin.direction === PinDirection.Out && r.pin.datatype === PinDatatype.Audio)
    .map((r) => [`${r.instance}.${pinName(r.pin.name)}`, `${r.instance}.${pinName(r.pin.name)}`]);
  fill($('cable-from'), audioOutputs);
  fill($('hear-output'), audioOutputs);
  const audioInputs = rows.filter((r) => r.pin.direction !== PinDirection.Out && r.pin.datatype === PinDatatype.Audio);
  fill($('cable-to'), audioInputs.map((r) => [`${r.instance}.${pinName(r.pin.name)}`, `${r.instance}.${pinName(r.pin.name)}`]));
  const cabled = new Set((Array.isArray(patch.cables) ? patch.cables : []).map((c) => c?.to));
  // A cable names its input as the patch matches names: case and outer spaces do not matter.
  const isCabled = (id) => [...cabled].some((c) => samePin(c, id));
  fill($('live-pin'), audioInputs.filter((r) => !isCabled(`${r.instance}.${pinName(r.pin.name)}`))
    .map((r) => [`${r.index}:${r.pin.index}`, `${r.instance}.${pinName(r.pin.name)}`]),
  [new Option("nothing: the patch's own sources", '')]);
  fill($('sound-pin'), audioInputs.filter((r) => !isCabled(`${r.instance}.${pinName(r.pin.name)}`))
    .map((r) => [`${r.instance}.${pinName(r.pin.name)}`, `${r.instance}.${pinName(r.pin.name)}`]));
  $('about').textContent = typeof patch.about === 'string' ? patch.about : '';
  views.patch.render(patch);
  views.controls.render(patch, cabled);
  const changeable = rows.filter((r) => r.pin.direction !== PinDirection.Out &&
    !isCabled(`${r.instance}.${pinName(r.pin.name)}`)).map((r) => `${r.instance}.${pinName(r.pin.name)}`);
  views.timeline.render(patch, changeable);
  views.strip.render(patch, state.shape);
  // The instances a note can play: a free Gate or Pitch.
  fill($('perform-target'), Object.entries(patch.instances ?? {}).filter(([name, instance]) =>
    (state.pinTables[instance?.module] ?? []).some((pin) => ['gate', 'pitch'].includes(pin.name.trim().toLowerCase()) &&
      pin.datatype === PinDatatype.Audio && !isCabled(`${name}.${pin.name.trim()}`)))
    .map(([name]) => [name, name]));
}

/** A change of the patch by a view; a fault (the text is not JSON yet) is shown beside the text. */
function editPatch(mutate) {
  try {
    doc.edit(mutate);
  } catch (error) {
    showError('patch-error', error.message);
  }
}

let controlNumber = 0;
/** A control moved while playing: to the audio thread, stamped with the
 *  patch's frame now (the audio clock), and into the performance when one
 *  is being recorded. `pin` names it as the patch does. */
function send(message, pin) {
  const live = state.live;
  if (!live) return;
  const stamped = { ...message, id: ++controlNumber };
  if (live.startedAt !== null) {
    stamped.at = Math.max(0, Math.round(live.context.currentTime * live.context.sampleRate) - live.startedAt);
  }
  if (perform.recording) {
    const value = message.setLevel ? message.setLevel.level : settingText(pin, message.setPin.value);
    perform.sent.set(stamped.id, { pin, value });
  }
  live.node.port.postMessage(stamped);
}

/** A setting's value as a patch writes it: the item for an enumeration. */
function settingText(pin, value) {
  const [instance, ...rest] = pin.split('.');
  const { patch } = doc.parse();
  const table = state.pinTables[patch?.instances?.[instance]?.module] ?? [];
  const found = table.find((p) => samePin(`${instance}.${p.name.trim()}`, `${instance}.${rest.join('.')}`));
  return found && found.datatype === PinDatatype.Enum ? found.items[value] : value;
}

const views = {
  patch: null, controls: null, timeline: null, strip: null,
};

function makeViews() {
  views.patch = new PatchView($('patch-view'), state.pinTables, editPatch);
  views.controls = new Controls($('controls'), {
    // While a performance is recorded, a control's move is one of its timed
    // changes: the patch keeps how it stood at the start.
    pinTables: state.pinTables, edit: (mutate) => { if (!(perform.recording && state.live)) editPatch(mutate); }, send,
    rename: (from, to, input) => {
      const { patch } = doc.parse();
      if (!to || to.includes('.') || (to !== from && patch?.instances?.[to])) {
        showError('patch-error', `an instance needs a new name without ".": not "${to}"`);
        input.value = from;
        return;
      }
      if (to !== from) editPatch((p) => renameInstance(p, from, to));
    },
    remove: (name) => editPatch((p) => removeInstance(p, name)),
  });
  views.timeline = new Timeline($('changes'), $('add-change'), { edit: editPatch });
  views.strip = new TimelineStrip($('timeline-strip'), { edit: editPatch });
}

function processorOptions(text, origin, patchSounds, live, recordOutput = false) {
  return { engine: state.engine, libraries: state.libraries, sounds: patchSounds, patch: text, origin, live,
           recordOutput };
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

const levelGain = () => 10 ** (Number($('level').value) / 20);

/** The patch's outputs to the ears: each output to both, mixed at equal
 *  parts, or the first two as left and right when asked for. */
function connectEars(context, node, outputs) {
  const splitter = context.createChannelSplitter(outputs);
  const gain = new GainNode(context, { gain: levelGain(), channelCount: 2, channelCountMode: 'explicit',
                                       channelInterpretation: 'speakers' });
  node.connect(splitter);
  if ($('listen').value === 'stereo' && outputs >= 2) {
    const merger = context.createChannelMerger(2);
    splitter.connect(merger, 0, 0);
    splitter.connect(merger, 1, 1);
    merger.connect(gain);
  } else {
    for (let i = 0; i < outputs; ++i) {
      const part = new GainNode(context, { gain: 1 / outputs, channelCount: 1, channelCountMode: 'explicit' });
      splitter.connect(part, i);
      part.connect(gain);  // a mono input is spread to both speakers
    }
  }
  gain.connect(context.destination);
  return gain;
}

/** Plays the patch live; every fault ends with nothing open and is shown where it arose. */
async function play() {
  await stop({ quiet: true });
  showError('feed-error', '');
  state.report.scopes = 0;  // what this run shows
  state.report.peak = 0;
  perform.player = new NotePlayer();  // a run starts with no note held and the pedal up
  perform.levels = {};
  const text = doc.text;
  let checked;
  try {
    checked = await checkPatch(text, state.origin);
    showError('patch-error', '');
  } catch (error) {
    showError('patch-error', error.message);
    setStatus('not playing: the patch has a fault (shown below its text)', true);
    return;
  }
  const { patch: host, parsed, sounds: patchSounds } = checked;
  let context = null;
  let stream = null;
  try {
    context = new AudioContext({ sampleRate: host.sampleRate });
    await context.audioWorklet.addModule('playground-processor.js');
    let live = null;
    let source = null;
    const feed = $('live-pin').value;
    if (feed) {
      const [instance, pin] = feed.split(':').map(Number);
      live = { instance, pin };
      if ($('live-source').value === 'microphone') {
        try {
          stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        } catch (error) {
          throw Object.assign(new Error(`the microphone is not available: ${error.message}`), { where: 'feed-error' });
        }
        source = context.createMediaStreamSource(stream);
      } else {
        const file = $('live-file').files[0];
        if (!file) throw Object.assign(new Error('choose a sound file to feed the patch'), { where: 'feed-error' });
        let buffer;
        try {
          buffer = await context.decodeAudioData(await file.arrayBuffer());
        } catch {
          throw Object.assign(new Error(`${file.name}: not a sound file this browser can decode`), { where: 'feed-error' });
        }
        source = context.createBufferSource();
        source.buffer = buffer;
        source.loop = true;
        source.start();
      }
    }
    const outputs = Math.max(1, host.outputs);
    const node = new AudioWorkletNode(context, 'playground-processor', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [outputs],
      channelCountMode: 'explicit', channelCount: 1,
      processorOptions: processorOptions(text, state.origin, patchSounds, live, takes.armed),
    });
    const session = { context, node, source, stream, gain: null, startedAt: null,
                      heard: performance.now(), entering: null, watch: 0 };
    node.port.onmessage = (event) => {
      const { scope, peak, error, ended, startedAt, recorded, recordingEnded, entering, pong } = event.data;
      session.heard = performance.now();
      if (pong && session.pong) session.pong();
      // The call the audio thread is entering; any other word from it says
      // every call it announced has returned.
      session.entering = entering ?? null;
      if (startedAt !== undefined) session.startedAt = startedAt;
      if (recorded) takeRecorded(recorded);
      if (recordingEnded && session.recordingEnded) session.recordingEnded();
      // Controls told back: ids and frames in the audio thread's buffers, the first Count of them.
      const { applied, appliedAt, appliedCount = 0, refused, refusedCount = 0 } = event.data;
      for (let i = 0; i < appliedCount; ++i) {
        const made = perform.sent.get(applied[i]);
        perform.sent.delete(applied[i]);
        if (made && perform.recording) perform.taken.push({ at: appliedAt[i], pin: made.pin, value: made.value });
      }
      if (refusedCount) {
        for (let i = 0; i < refusedCount; ++i) perform.sent.delete(refused[i]);
        setStatus(`${refusedCount} change${refusedCount === 1 ? '' : 's'} came faster than the patch takes them and did not play`, true);
      }
      if (scope) {
        ++state.report.scopes;
        for (const s of scope) state.report.peak = Math.max(state.report.peak, Math.abs(s));
        drawScope(scope);
        session.position = event.data.position;
        views.strip.play(event.data.position ?? null);
        $('meter').value = (peak ?? 0) * levelGain();
        $('meter').textContent = $('meter').value.toFixed(2);
      }
      if (error) {
        setStatus(`audio thread: ${error}`, true);
        if (state.live === session) stop({ quiet: true });
      }
      if (ended && state.live === session) {
        stop({ quiet: true }).then(() => setStatus('the patch has ended; Play starts it again'));
      }
    };
    node.onprocessorerror = () => setStatus('audio thread: the processor failed', true);
    if (source) source.connect(node);
    session.gain = connectEars(context, node, outputs);
    session.parsed = parsed;
    session.patch = { text, origin: state.origin, sounds: patchSounds };
    session.watch = setInterval(() => watchAudioThread(session), 250);
    state.live = session;
  } catch (error) {
    if (stream) stream.getTracks().forEach((track) => track.stop());
    if (context) await context.close().catch(() => {});
    if (error.where) showError(error.where, error.message);
    setStatus(`not playing: ${error.message}`, true);
    return;
  }
  state.liveRate = host.sampleRate;
  $('play').disabled = true;
  $('stop').disabled = false;
  setStatus(`playing at ${host.sampleRate} Hz, blocks of ${host.block}${$('live-pin').value ? ', with a live input' : ''}`);
}

/** While the patch plays, the audio thread says something at least every
 *  1024 frames; silence for kAudioThreadSilenceMs while its context runs is a
 *  module's call that does not return there. The run is stopped, saying
 *  which call when the thread had announced it, and its context left as it
 *  is: the thread holds the audio graph's lock while it renders, and
 *  closing the context (or changing its graph) would wait for that lock on
 *  the page's thread forever. The held thread lasts until the page is left. */
function watchAudioThread(session) {
  if (state.live !== session) {
    clearInterval(session.watch);
    return;
  }
  if (session.context.state !== 'running' || performance.now() - session.heard < kAudioThreadSilenceMs) return;
  stop({ held: true });
}

/** A held audio thread that had not told the call it was in (one it had
 *  made before): the patch rendered offline from the last frame the thread
 *  told of, telling every call, may be held by the same one; the page says
 *  so, while nothing else has been played. (Live input and controls moved
 *  live are not in the patch: the render may not be held, or elsewhere.) */
async function nameHeldCall(session) {
  const { text, origin, sounds: patchSounds } = session.patch;
  const request = { task: 'render', engine: state.engine, libraries: state.libraries, sounds: patchSounds, text, origin };
  const entering = await findHeldCall(request, session.position ?? 0, kRenderSeconds + kRenderSecondsPerSecond *
                                      ((session.position ?? 0) / session.context.sampleRate) + kCallSeconds, null);
  if (!entering || state.live !== null || $('status').textContent !== heldMessage(session)) return;
  setStatus(`${heldMessage(session)}; rendered offline, the patch is held by ${callerOf(entering, session.parsed)} ` +
            `in ${entering.call}`, true);
}

/** What the page says of a run whose audio thread a module holds. */
function heldMessage(session) {
  const { entering } = session;
  const what = entering ? `${callerOf(entering, session.parsed)} did not return from ${entering.call}`
    : 'a module did not return from its call';
  return `stopped: the audio thread stopped answering: ${what} within ${kAudioThreadSilenceMs / 1000} s`;
}

/** The contexts whose audio thread a module holds: kept, never closed. */
const heldContexts = [];

/** Whether the session's audio thread answers within `ms`: one held by a
 *  module cannot, and its context must not be closed (see watchAudioThread). */
function answers(session, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    session.pong = () => { clearTimeout(timer); resolve(true); };
    session.node.port.postMessage({ ping: true });
  });
}

/** Ends the live run. `held`: its audio thread no longer answers (found so
 *  here when it does not answer in time), and its context is let be (see
 *  watchAudioThread); what it recorded is kept, and the page says which call
 *  held it, quiet or not. */
async function stop({ quiet = false, held = false } = {}) {
  const session = state.live;
  if (session) {
    state.live = null;  // at once: a second Stop finds nothing to stop
    clearInterval(session.watch);
    setRecording(false);
    perform.levels = {};
    perform.player = new NotePlayer();  // the next run starts with no note held and the pedal up
    document.querySelectorAll('#keyboard button').forEach((key) => key.setAttribute('aria-pressed', 'false'));
    // Stopped before the watch saw it held: asked first.
    if (!held) held = !(await answers(session, kAudioThreadSilenceMs));
    if (takes.armed) {
      if (held) saveTake(); else await endTake(session);
    }
    const { context, stream } = session;
    if (stream) stream.getTracks().forEach((track) => track.stop());
    if (held) {
      // Muted, should the thread come back after all (one slow rather than
      // held): a parameter's value takes no lock of the graph.
      session.gain.gain.value = 0;
      heldContexts.push(context);
    }
    else await context.close().catch(() => {});
    $('meter').value = 0;
    views.strip.play(null);
    if (held) {
      setStatus(heldMessage(session), true);
      if (!session.entering) nameHeldCall(session);
    } else if (!quiet) setStatus('stopped');
  }
  $('play').disabled = false;
  $('stop').disabled = true;
}

/** The whole patch rendered in a Worker, one channel per output (a patch
 *  without outputs gives one silent channel), or, with `ears`, those mixed
 *  through an OfflineAudioContext into the two channels the live graph sends
 *  to the speakers. The render may last kRenderSeconds plus
 *  kRenderSecondsPerSecond for each second of the patch; Cancel ends it. */
async function renderOffline(text, origin, { ears = false } = {}) {
  const job = new RenderJob();
  state.rendering = job;
  let rendered;
  try {
    const { patch, parsed, sounds: patchSounds } = await checkPatch(text, origin, job);
    const limit = kRenderSeconds + kRenderSecondsPerSecond * (patch.length / patch.sampleRate);
    rendered = await patchTask('render', text, origin, parsed, patchSounds, {
      limit: Math.ceil(limit),
      onProgress: (position) => setStatus(`rendering… ${Math.floor((100 * position) / Math.max(1, patch.length))}%`),
    }, job);
  } finally {
    if (state.rendering === job) state.rendering = null;
  }
  const channels = rendered.channels.length ? rendered.channels : [new Float32Array(rendered.length)];
  if (!ears) return { sampleRate: rendered.rate, channels };
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: Math.max(1, rendered.length),
                                            sampleRate: rendered.rate });
  const buffer = context.createBuffer(channels.length, Math.max(1, rendered.length), rendered.rate);
  channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
  const source = new AudioBufferSourceNode(context, { buffer });
  connectEars(context, source, channels.length);
  source.start();
  const mixed = await context.startRendering();
  return { sampleRate: rendered.rate, channels: [mixed.getChannelData(0), mixed.getChannelData(1)] };
}

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = Object.assign(document.createElement('a'), { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function renderAndDownload() {
  $('render').disabled = true;
  $('cancel-render').hidden = false;
  try {
    setStatus('rendering…');
    const { sampleRate, channels } = await renderOffline(doc.text, state.origin);
    download('patch.wav', writeWav(sampleRate, channels), 'audio/wav');
    setStatus(`rendered ${channels[0].length} frames of ${channels.length} output(s) into patch.wav`);
  } catch (error) {
    showError('patch-error', error.message);
    setStatus('not rendered: the patch has a fault (shown below its text)', true);
  } finally {
    $('render').disabled = false;
    $('cancel-render').hidden = true;
  }
}

/** A new text for the patch, from outside the text box (preset, file, address). */
function openText(text, origin) {
  state.origin = origin;
  doc.replace(text, { origin: 'open' });
}

async function loadExample(file) {
  openText(new TextDecoder().decode(await fetchBytes(`examples/${file}`)), file);
}

async function openPatchFile(file) {
  if (file.size > kMostPatchBytes) {
    showError('patch-error', `${file.name}: a patch file of more than ${kMostPatchBytes} bytes is not opened`);
    return;
  }
  openText(new TextDecoder().decode(await file.arrayBuffer()), file.name);
}

function newPatch() {
  $('examples').value = '';
  openText('{\n  "length": "4s",\n  "instances": {}\n}\n', 'patch.json');
}

async function share() {
  const fragment = await fragmentOf(doc.text);
  history.replaceState(null, '', fragment);
  const address = location.href;
  $('share-text').hidden = false;
  $('share-text').textContent = `The patch is in this page's address (${address.length} characters)`;
  try {
    await navigator.clipboard.writeText(address);
    $('share-text').textContent += ', copied.';
  } catch {
    $('share-text').textContent += ': copy it from the address bar.';
  }
}

/** The patch in the address, when there is one; false otherwise. */
async function openFragment() {
  try {
    const text = await textOfFragment(location.hash);
    if (text === null) return false;
    $('examples').value = '';
    openText(text, 'patch.json');
    return true;
  } catch (error) {
    showError('patch-error', error.message);
    return false;
  }
}

/** The builder's edits; a fault is shown beside the builder. */
function build(change) {
  try {
    doc.edit(change);
    showError('builder-error', '');
  } catch (error) {
    showError('builder-error', error.message);
  }
}

function addInstance() {
  const name = $('new-name').value.trim();
  build((patch) => {
    const { instances } = patch;
    if (instances !== undefined && (instances === null || typeof instances !== 'object' || Array.isArray(instances))) {
      throw new Error('the patch\'s "instances" is not an object: mend the text first');
    }
    if (!name || name.includes('.') || (patch.instances ?? {})[name]) {
      throw new Error('an instance needs a new name without "."');
    }
    patch.instances = patch.instances ?? {};
    patch.instances[name] = { module: $('new-module').value };
  });
}

function addCable() {
  const from = $('cable-from').value;
  const to = $('cable-to').value;
  build((patch) => {
    if (!from || !to) throw new Error('a cable needs an output and an input');
    patch.cables = Array.isArray(patch.cables) ? patch.cables : [];
    patch.cables.push({ from, to });
  });
}

/** An output to hear and to render: the patch's outputs are the page's channels. */
function addOutput() {
  const pin = $('hear-output').value;
  build((patch) => {
    if (!pin) throw new Error('there is no output to hear yet: add an instance');
    patch.outputs = patch.outputs && typeof patch.outputs === 'object' && !Array.isArray(patch.outputs) ? patch.outputs : {};
    patch.outputs[pin] = `${pin.replace(/[^A-Za-z0-9]+/g, '-')}.wav`;
  });
}


/** Notes from the keyboard, the on-screen keys and MIDI, as the LV2 bridge
 *  plays them into the chosen instance's Gate, Pitch and Record. */
const perform = {
  player: new NotePlayer(),
  levels: {},           // pin name -> the level last sent
  recording: false,
  sent: new Map(),      // control id -> {pin, value}, until the audio thread says when it took effect
  taken: [],            // {at, pin, value} of the performance so far
};

function performNote(message) {
  perform.player.take(message);
  const target = $('perform-target').value;
  const { patch } = doc.parse();
  const instance = patch?.instances?.[target];
  const noteOn = (message[0] & 0xF0) === 0x90 && message[2] > 0;
  if (!state.live || !instance) {
    if (noteOn) {
      showError('perform-error', !state.live ? 'press Play first: the notes play the patch while it plays'
        : 'no instance of the patch has a free Gate or Pitch to play');
    }
    return;
  }
  showError('perform-error', '');
  const index = Object.keys(patch.instances).indexOf(target);
  const table = state.pinTables[instance.module] ?? [];
  const cabled = (Array.isArray(patch.cables) ? patch.cables : []).map((c) => c?.to);
  const knob = Object.entries(instance.inputs ?? {}).find(([k]) => k.trim().toLowerCase() === 'pitch')?.[1];
  const pitchPin = table.find((p) => p.name.trim().toLowerCase() === 'pitch');
  const knobLevel = typeof knob === 'number' ? knob : Number(pitchPin?.defaultValue ?? 0) / 10;
  const levels = { gate: perform.player.gate, pitch: knobLevel + perform.player.pitchVolts / 10,
                   record: perform.player.recordLevel };
  for (const [name, level] of Object.entries(levels)) {
    const pin = table.find((p) => p.name.trim().toLowerCase() === name && p.datatype === PinDatatype.Audio);
    if (!pin) continue;
    const id = `${target}.${pin.name.trim()}`;
    if (cabled.some((c) => samePin(c, id))) continue;
    // A pin the performance has not touched keeps the patch's own source.
    if (name === 'pitch' && !perform.player.notePlayed) continue;
    if (name === 'record' && !perform.player.pedalMoved) continue;
    if (name === 'gate' && !perform.player.notePlayed) continue;
    if (perform.levels[id] === Math.fround(level)) continue;
    perform.levels[id] = Math.fround(level);
    send({ setLevel: { instance: index, pin: pin.index, level } }, id);
  }
}

function setRecording(on) {
  if (on === perform.recording) return;
  perform.recording = on;
  $('record-performance').setAttribute('aria-pressed', String(on));
  if (on) {
    perform.taken = [];
    perform.sent.clear();
    return;
  }
  // What was played, where it took effect, into the patch's timed changes.
  const taken = perform.taken.sort((a, b) => a.at - b.at);
  perform.taken = [];
  if (taken.length === 0) return;
  editPatch((patch) => {
    patch.changes = [...(Array.isArray(patch.changes) ? patch.changes : []), ...taken];
  });
  setStatus(`${taken.length} timed change(s) recorded into the patch`);
}

function buildKeyboard() {
  const keyboard = $('keyboard');
  const codeOf = new Map([...kKeyNotes].map(([code, note]) => [note, code]));
  for (const note of [...kKeyNotes.values()].sort((a, b) => a - b)) {
    const button = Object.assign(document.createElement('button'), { type: 'button', textContent: noteName(note) });
    button.className = noteName(note).includes('♯') ? 'sharp' : 'natural';
    button.dataset.note = String(note);
    button.tabIndex = -1;  // the keyboard is one stop for Tab; its keys are played by key or pointer
    button.setAttribute('aria-pressed', 'false');
    button.setAttribute('aria-label', `${noteName(note)} (key ${codeOf.get(note).replace(/^Key|^Digit/, '')})`);
    const down = (e) => { e.preventDefault(); button.setPointerCapture?.(e.pointerId); noteOn(note); };
    button.addEventListener('pointerdown', down);
    button.addEventListener('pointerup', () => noteOff(note));
    button.addEventListener('pointercancel', () => noteOff(note));
    keyboard.append(button);
  }
  keyboard.addEventListener('keydown', (event) => {
    if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.code === 'Space') { event.preventDefault(); performNote([0xB0, 64, 127]); return; }
    const note = kKeyNotes.get(event.code);
    if (note !== undefined) { event.preventDefault(); noteOn(note); }
  });
  keyboard.addEventListener('keyup', (event) => {
    if (event.code === 'Space') { event.preventDefault(); performNote([0xB0, 64, 0]); return; }
    const note = kKeyNotes.get(event.code);
    if (note !== undefined) noteOff(note);
  });
  keyboard.addEventListener('blur', () => performNote([0xB0, 123, 0]));
}

function pressKey(note, down) {
  const key = document.querySelector(`#keyboard button[data-note="${note}"]`);
  if (key) key.setAttribute('aria-pressed', String(down));
}
function noteOn(note) { pressKey(note, true); performNote([0x90, note, 100]); }
function noteOff(note) { pressKey(note, false); performNote([0x80, note, 0]); }

async function useMidi() {
  showError('perform-error', '');
  if (!navigator.requestMIDIAccess) {
    showError('perform-error', 'this browser has no Web MIDI');
    return;
  }
  try {
    const access = await navigator.requestMIDIAccess();
    const listen = () => {
      for (const input of access.inputs.values()) input.onmidimessage = (event) => performNote(event.data);
      $('midi').textContent = `MIDI: ${access.inputs.size} input(s)`;
    };
    access.onstatechange = listen;
    listen();
  } catch (error) {
    showError('perform-error', `MIDI is not available: ${error.message}`);
  }
}

/** What plays, recorded into a WAV file of one channel per output: the
 *  engine's own samples, before the level and the mixing. */
const takes = {
  armed: false,
  at: null,      // the patch frame of the first recorded
  chunks: [],    // [[Float32Array per output], ...]
};

function takeRecorded({ at, channels }) {
  if (!takes.armed) return;
  if (takes.at === null) takes.at = at;
  takes.chunks.push(channels);
}

/** Asks the audio thread for what it holds yet, then writes the take. */
async function endTake(session) {
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, 500);
    session.recordingEnded = () => { clearTimeout(timer); resolve(); };
    session.node.port.postMessage({ recordOutput: false });
  });
  saveTake();
}

function saveTake() {
  const { chunks, at } = takes;
  takes.chunks = [];
  takes.at = null;
  if (chunks.length === 0 || chunks[0].length === 0) return;
  const frames = chunks.reduce((sum, chunk) => sum + chunk[0].length, 0);
  const channels = chunks[0].map(() => new Float32Array(frames));
  let fill = 0;
  for (const chunk of chunks) {
    chunk.forEach((samples, c) => channels[c].set(samples, fill));
    fill += chunk[0].length;
  }
  download('played.wav', writeWav(state.liveRate ?? 48000, channels), 'audio/wav');
  state.lastTake = { at, frames, channels };
  setStatus(`recorded ${frames} frames of ${channels.length} output(s), from frame ${at}, into played.wav`);
}

async function toggleTake() {
  const on = !takes.armed;
  $('record-output').setAttribute('aria-pressed', String(on));
  if (on) {
    takes.armed = true;
    state.lastTake = null;
    takes.chunks = [];
    takes.at = null;
    if (state.live) state.live.node.port.postMessage({ recordOutput: true });
  } else {
    if (state.live) await endTake(state.live);
    takes.armed = false;
  }
}

/** A sound file chosen or dropped: read, named, offered to every input. */
async function chooseSound(file) {
  showError('sound-error', '');
  try {
    const name = await sounds.choose(file, state.rate ?? 48000);
    if (![...$('sound-name').options].some((o) => o.value === name)) $('sound-name').append(new Option(name, name));
    $('sound-name').value = name;
    scheduleCheck();
    setStatus(`${name}: ready to use at an input`);
  } catch (error) {
    showError('sound-error', error.message);
  }
}

function useSound() {
  const name = $('sound-name').value;
  const pin = $('sound-pin').value;
  if (!name || !pin) {
    showError('sound-error', name ? 'the patch has no free input for it' : 'choose or drop a sound first');
    return;
  }
  showError('sound-error', '');
  const [instance, ...rest] = pin.split('.');
  editPatch((patch) => {
    const inputs = patch.instances[instance].inputs ?? {};
    for (const k of Object.keys(inputs)) if (samePin(`${instance}.${k}`, pin)) delete inputs[k];
    inputs[rest.join('.')] = { file: name };
    patch.instances[instance].inputs = inputs;
  });
}

/** An author's module library, chosen in the page: compiled, then tried in a
 *  Worker (patch-worker.mjs: main must give a module that describes its
 *  pins, opens, plays silence and closes, each call within kCallSeconds),
 *  and only then offered beside the page's own under its file's name. */
async function addModuleFile(file) {
  showError('builder-error', '');
  try {
    const name = file.name.replace(/\.wasm$/i, '');
    if (!/^[A-Za-z0-9_-]+$/.test(name)) {
      throw new Error(`${file.name}: a module's file is named with letters, digits, "_" and "-", then ".wasm"`);
    }
    if (state.site.modules.includes(name)) throw new Error(`${file.name}: the page has its own ${name} already`);
    if (file.size > kMostModuleBytes) throw new Error(`${file.name}: larger than ${kMostModuleBytes} bytes`);
    let compiled;
    try {
      compiled = await WebAssembly.compile(await file.arrayBuffer());
    } catch (error) {
      throw new Error(`${file.name}: not a WebAssembly module (${error.message})`);
    }
    let tried;
    try {
      tried = await runTask({ task: 'trial', name: file.name, library: compiled }, { silence: kCallSeconds }).done;
    } catch (error) {
      const call = error.entering ? error.entering.call : 'its start';
      if (error instanceof WorkerStopped) throw new Error(`${file.name}: did not return from ${call} within ${error.seconds} s`);
      if (error.libraryFault === 'trap') throw error;  // its message names the library and the call
      if (error.libraryFault === 'fault') throw new Error(`${error.message} (in ${call})`);
      throw new Error(`${file.name}: not a module library: ${error.message} (in ${call})`);
    }
    state.libraries[name] = compiled;
    state.pinTables[name] = tried.pins;
    if (![...$('new-module').options].some((o) => o.value === name)) $('new-module').append(new Option(name, name));
    $('new-module').value = name;
    refreshViews();
    scheduleCheck();
    setStatus(`${name}: a module of ${state.pinTables[name].length} pins, ready to add`);
  } catch (error) {
    showError('builder-error', error.message);
  }
}

function base64(samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function wire() {
  doc.addEventListener('change', (event) => {
    if (event.detail.origin !== 'typing') $('patch-text').value = doc.text;
    refreshViews();
    scheduleCheck();
  });
  $('patch-text').addEventListener('input', () => doc.replace($('patch-text').value, { origin: 'typing', coalesce: true }));
  $('patch-text').addEventListener('blur', () => { doc.lastOrigin = 'blur'; });
  $('examples').addEventListener('change', () => $('examples').value && loadExample($('examples').value));
  $('new-patch').addEventListener('click', newPatch);
  $('open-patch').addEventListener('change', () => $('open-patch').files[0] && openPatchFile($('open-patch').files[0]));
  $('save-patch').addEventListener('click', () => download(state.origin.endsWith('.json') ? state.origin : 'patch.json',
                                                          doc.text, 'application/json'));
  $('share-patch').addEventListener('click', share);
  $('undo').addEventListener('click', () => doc.undo());
  $('redo').addEventListener('click', () => doc.redo());
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
    if (event.target === $('patch-text')) return;  // the text box has its own undo
    event.preventDefault();
    if (event.shiftKey) doc.redo(); else doc.undo();
  });
  window.addEventListener('hashchange', openFragment);
  $('play').addEventListener('click', play);
  $('stop').addEventListener('click', () => stop());
  $('render').addEventListener('click', renderAndDownload);
  $('cancel-render').addEventListener('click', () => state.rendering?.cancel());
  $('add-instance').addEventListener('click', addInstance);
  $('add-cable').addEventListener('click', addCable);
  $('add-output').addEventListener('click', addOutput);
  $('level').addEventListener('input', () => {
    const text = `${$('level').value} dB`;
    $('level-text').textContent = text;
    $('level').setAttribute('aria-valuetext', text);
    if (state.live) state.live.gain.gain.setTargetAtTime(levelGain(), state.live.context.currentTime, 0.01);
  });
}

async function start() {
  wire();
  buildKeyboard();
  $('record-performance').addEventListener('click', () =>
    setRecording($('record-performance').getAttribute('aria-pressed') !== 'true'));
  $('midi').addEventListener('click', useMidi);
  $('record-output').addEventListener('click', toggleTake);
  $('sound-file').addEventListener('change', () => $('sound-file').files[0] && chooseSound($('sound-file').files[0]));
  $('use-sound').addEventListener('click', useSound);
  $('module-file').addEventListener('change', () => $('module-file').files[0] && addModuleFile($('module-file').files[0]));
  const drop = $('sound-drop');
  drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const file = event.dataTransfer?.files?.[0];
    if (file) chooseSound(file);
  });
  state.site = JSON.parse(new TextDecoder().decode(await fetchBytes('playground.json')));
  state.engine = await WebAssembly.compile(await fetchBytes('wasm/patch_engine.wasm'));
  for (const name of state.site.modules) {
    state.libraries[name] = await WebAssembly.compile(await fetchBytes(`wasm/${name}.wasm`));
    state.pinTables[name] = readPinTable(name);
    $('new-module').append(new Option(name, name));
  }
  makeViews();
  $('examples').append(new Option('(your own patch)', ''));
  for (const example of state.site.examples) $('examples').append(new Option(example.title, example.file));
  if (!(await openFragment())) {
    $('examples').value = state.site.examples[0].file;
    await loadExample(state.site.examples[0].file);
  }
  await checkNow();
  setStatus('ready: press Play');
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
  selectExample: async (file) => { $('examples').value = file; await loadExample(file); },
  /** The patch as the page holds it (built, or an example with its controls moved). */
  patchText: () => doc.text,
  setPatchText: (text) => openText(text, 'patch.json'),
  /** The reader's verdict on the text now ('' when it plays). */
  check: checkNow,
  async renderCurrent() {
    const { sampleRate, channels } = await renderOffline(doc.text, state.origin);
    return { sampleRate, channels: channels.map(base64) };
  },
  /** The patch as the speakers get it live (the ears and the level), rendered offline. */
  async renderEars() {
    const { sampleRate, channels } = await renderOffline(doc.text, state.origin, { ears: true });
    return { sampleRate, channels: channels.map(base64) };
  },
  /** A MIDI message, as a Web MIDI input hands it to the page. */
  midi: (bytes) => performNote(Uint8Array.from(bytes)),
  play, stop,
  /** The last take of "Record what plays": its first frame and samples. */
  lastTake: () => (state.lastTake ? { at: state.lastTake.at, channels: state.lastTake.channels.map(base64) } : null),
  report: () => ({ ...state.report, playing: state.live !== null,
                   contextState: state.live ? state.live.context.state : null }),
};
