// The host sessions of a session file (sessions.txt) as the JavaScript host
// plays them: read, their signals made, and played through a module library
// of ModuleHost.mjs, exactly as session_player.cpp plays them natively. No
// node-only API: the AudioWorklet test plays them in a browser too.
import { PinDatatype, PinDirection } from '../../web/module-host/ModuleHost.mjs';

/** Sessions as session_player.cpp reads them. */
export function readSessions(text) {
  const sessions = [];
  let open = null;
  for (const line of text.split('\n')) {
    const words = line.trim().split(/\s+/).filter((w) => w !== '');
    if (words.length === 0 || words[0].startsWith('#')) continue;
    const [word, ...rest] = words;
    if (word === 'session') {
      open = { name: rest[0], module: rest[1], frames: parseInt(rest[2], 10),
               block: parseInt(rest[3], 10), rate: Math.fround(parseFloat(rest[4])),
               inputs: [], changes: [] };
      sessions.push(open);
    } else if (open === null) {
      throw new Error(`"${word}" outside a session`);
    } else if (word === 'in') {
      open.inputs.push({ pin: parseInt(rest[0], 10), kind: rest[1], args: rest.slice(2) });
    } else if (word === 'set' || word === 'setf') {
      const change = { time: parseInt(rest[0], 10), pin: parseInt(rest[1], 10),
                       status: parseInt(rest[2], 10), value: 0 };
      if (word === 'setf') {
        const bits = new Int32Array(new Float32Array([parseFloat(rest[3])]).buffer);
        change.value = bits[0];
      } else {
        change.value = parseInt(rest[3], 10) | 0;
      }
      open.changes.push(change);
    } else if (word === 'end') {
      open = null;
    } else {
      throw new Error(`unknown line: ${line}`);
    }
  }
  return sessions;
}

/** A signal's samples over a session, as bits (a NaN's payload kept). */
export function renderSignal({ kind, args }, frames) {
  const out = new Float32Array(frames);
  const bits = new Uint32Array(out.buffer);
  const number = (i) => parseFloat(args[i]);
  if (kind === 'const') {
    out.fill(Math.fround(number(0)));
  } else if (kind === 'ramp') {
    const from = number(0);
    const to = number(1);
    for (let i = 0; i < frames; ++i) out[i] = from + (to - from) * i / frames;
  } else if (kind === 'noise') {
    let state = parseInt(args[0], 10) >>> 0;
    const amplitude = number(1);
    for (let i = 0; i < frames; ++i) {
      state = (state ^ (state << 13)) >>> 0;
      state = (state ^ (state >>> 17)) >>> 0;
      state = (state ^ (state << 5)) >>> 0;
      out[i] = amplitude * ((state | 0) / 2147483648.0);
    }
  } else if (kind === 'osc') {
    const twiceC = 2.0 * number(0);
    let before = 0.0;
    let last = number(1);
    for (let i = 1; i < frames; ++i) {
      out[i] = last;
      const next = twiceC * last - before;
      before = last;
      last = next;
    }
  } else if (kind === 'square') {
    const half = parseInt(args[0], 10);
    for (let i = 0; i < frames; ++i) out[i] = Math.floor(i / half) % 2 === 0 ? number(1) : number(2);
  } else if (kind === 'steps') {
    for (let k = 0; k + 1 < args.length; k += 2) out.fill(number(k + 1), parseInt(args[k], 10));
  } else if (kind === 'bits') {
    const patterns = args.map((a) => parseInt(a, 16) >>> 0);
    for (let i = 0; i < frames; ++i) bits[i] = patterns[i % patterns.length];
  } else {
    throw new Error(`unknown signal ${kind}`);
  }
  return bits;
}

/** Plays one session; returns the output bits and the request lines. */
export function playSession(library, session) {
  const hosted = library.createModule();
  if (hosted === null) throw new Error(`${session.module}: main gave no record`);
  const outputs = [];
  for (let pin = 0; pin < hosted.pinCount; ++pin) {
    const p = hosted.pinProperties(pin);
    if (p && p.direction === PinDirection.Out && p.datatype === PinDatatype.Audio) outputs.push(pin);
  }
  hosted.setSampleRate(session.rate);
  hosted.setBlockSize(session.block);
  hosted.open();
  hosted.allocateBuffers(session.block);
  const inputs = session.inputs.map((input) => [input.pin, renderSignal(input, session.frames)]);
  const written = [];
  for (let start = 0; start < session.frames; start += session.block) {
    const frames = Math.min(session.block, session.frames - start);
    // The block's changes, in the file's order among equal times.
    const due = session.changes
      .map((change, order) => ({ change, order }))
      .filter(({ change }) => change.time >= start && change.time < start + frames)
      .sort((a, b) => a.change.time - b.change.time || a.order - b.order);
    for (const { change } of due) hosted.updatePin(change.time, change.pin, change.status, change.value);
    const memory = library.memory.buffer;
    for (const [pin, samples] of inputs) {
      new Uint32Array(memory, hosted.buffers[pin], frames).set(samples.subarray(start, start + frames));
    }
    hosted.process(0, frames);
    for (const pin of outputs) {
      written.push(new Uint32Array(library.memory.buffer, hosted.buffers[pin], frames).slice());
    }
  }
  hosted.close();
  const requests = hosted.requests.map((r) => `${r.code} ${r.index} ${r.value} ${r.ptr} ${r.hostClock}\n`);
  let total = 0;
  for (const part of written) total += part.length;
  const samples = new Uint32Array(total);
  let at = 0;
  for (const part of written) {
    samples.set(part, at);
    at += part.length;
  }
  return { samples, requests: requests.join('') };
}
