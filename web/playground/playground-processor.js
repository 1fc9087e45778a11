// The playground's audio thread: one patch, rendered by the patch engine in
// blocks of the patch's size and handed to the audio graph 128 frames at a
// time. Output channel c is the patch's output c. With a live input, the
// node's input feeds one of the patch's audio inputs, a block late.
//
// A block makes no garbage here (a collection on this thread is a drop-out):
// the engine's buffers are read through views kept from block to block,
// samples are copied by loops rather than through subarrays, and what is told
// to the page goes in message objects and buffers made once. postMessage
// copies a message when it is posted, into memory outside this thread's
// heap, so a buffer may be filled again at once. Transferring the buffers
// instead would leave this thread without them: each message would need a new
// one (garbage) or the page to send it back in time; a ring in a
// SharedArrayBuffer needs the page to be cross-origin isolated, which its
// servers do not promise. The messages go at a bounded rate: the scope and
// meter every kScopeFrames frames, the recording every kRecordChunk, the
// controls told back once for each block that applied some.
//
// Before a call into a module it has not made before (main, Open, an
// instance's first Process...), the page is told which: the page watches
// this thread, and when a module's call never returns here it stops playing
// and can say which call it was. Once those calls have returned, a message
// says so. Calls made again later are not told (it would be a message per
// block), so a module that stops answering later is not named.
import { PatchHost } from './PatchHost.mjs';

const kScopeFrames = 1024;
const kRecordChunk = 8192;
const kToldBack = 256;  // controls told back in one message at most

/** `count` samples of `from` from `fromAt`, into `to` from `toAt`. */
function copySamples(from, fromAt, to, toAt, count) {
  for (let i = 0; i < count; ++i) to[toAt + i] = from[fromAt + i];
}

class PlaygroundProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { engine, libraries, sounds, patch, origin, live, recordOutput } = options.processorOptions;
    this.failed = false;
    this.announced = false;  // a call was told to the page since the last word that all returned
    this.returned = { entering: null };
    try {
      this.host = new PatchHost(engine, libraries, sounds, (instance, module, call) => {
        this.announced = true;
        this.port.postMessage({ entering: { instance, module, call } });
      });
      const loaded = this.host.load(patch, origin);
      if (!loaded.ok) throw new Error(loaded.error);
      this.live = live ? this.host.feedLive(live.instance, live.pin) : null;
      this.liveFifo = new Float32Array(this.host.block);  // the input of the block being gathered
      this.liveFill = 0;
      this.host.start();
      this.tellReturned();
    } catch (error) {
      this.fail(error);
    }
    this.left = 0;       // frames of the current engine block not yet played
    this.blockFrames = 0;
    this.ended = false;
    this.scope = new Float32Array(kScopeFrames);
    this.scopeFill = 0;
    this.peak = 0;       // of every output since the last scope message, for the meter
    this.scopeMessage = { scope: this.scope, peak: 0, position: 0 };
    // Controls from the page: {setPin | setLevel, at?, id?}. One with a frame
    // (`at`, on the patch's clock) waits for the block that holds it; one
    // without takes the next block's start. Each applied is told back with
    // the frame it took effect at, which is what a recorded performance keeps;
    // one the engine refused is told back as refused, and is not played.
    // Those told back go as ids and frames in typed arrays, with their counts
    // (an id NaN for a control sent without one).
    this.pending = [];
    this.controlsMessage = { applied: new Float64Array(kToldBack), appliedAt: new Float64Array(kToldBack),
                             appliedCount: 0, refused: new Float64Array(kToldBack), refusedCount: 0 };
    this.started = false;
    // Recording what plays: each output's frames, posted in chunks with the
    // patch frame of their first.
    this.recording = Boolean(recordOutput);  // armed before Play: from the first frame
    this.recordBuffers = this.failed ? null : this.host.outputs.map(() => new Float32Array(kRecordChunk));
    this.recordFill = 0;
    this.recordAt = 0;
    this.recordMessage = { recorded: { at: 0, channels: this.recordBuffers } };  // for a full chunk
    this.port.onmessage = (event) => {
      // The page asks before it closes the context: an answer says this
      // thread is not held by a module (see the page's stop()).
      if (event.data.ping) {
        this.port.postMessage({ pong: true });
        return;
      }
      if (this.failed) return;
      if (event.data.recordOutput !== undefined) {
        this.recording = event.data.recordOutput;
        if (!this.recording) {
          this.flushRecording();
          this.port.postMessage({ recordingEnded: true });
        }
        return;
      }
      this.pending.push(event.data);
    };
  }

  /** The calls told to the page have all returned. */
  tellReturned() {
    if (!this.announced) return;
    this.announced = false;
    this.port.postMessage(this.returned);
  }

  fail(error) {
    this.failed = true;
    this.port.postMessage({ error: String(error && error.message ? error.message : error) });
  }

  /** The controls due before the next block ends, applied in the order sent;
   *  those still to come stay in the queue, in their order. */
  applyControls() {
    const position = this.host.position;
    const end = position + this.host.block;
    const pending = this.pending;
    const told = this.controlsMessage;
    let kept = 0;
    for (let k = 0; k < pending.length; ++k) {
      const control = pending[k];
      const at = control.at === undefined ? position : Math.max(position, control.at);
      if (at >= end) { pending[kept++] = control; continue; }
      const setPin = control.setPin;
      const setLevel = control.setLevel;
      let taken = true;
      if (setPin) taken = this.host.setPinAt(setPin.instance, setPin.pin, setPin.value, at) && taken;
      if (setLevel) taken = this.host.setLevelAt(setLevel.instance, setLevel.pin, setLevel.level, at) && taken;
      // Refused: not played, the engine held as many changes as it can.
      if (!taken) told.refused[told.refusedCount++] = control.id === undefined ? NaN : control.id;
      else if (control.id !== undefined) {
        told.applied[told.appliedCount] = control.id;
        told.appliedAt[told.appliedCount++] = at;
      }
      if (told.appliedCount === kToldBack || told.refusedCount === kToldBack) this.tellControls();
    }
    pending.length = kept;
    this.tellControls();
  }

  tellControls() {
    const told = this.controlsMessage;
    if (told.appliedCount === 0 && told.refusedCount === 0) return;
    this.port.postMessage(told);
    told.appliedCount = 0;
    told.refusedCount = 0;
  }

  nextBlock() {
    if (this.pending.length) this.applyControls();
    if (this.live) {
      this.live().set(this.liveFifo);
      this.liveFifo.fill(0);
      this.liveFill = 0;
    }
    this.blockFrames = this.host.renderBlock();
    this.left = this.blockFrames;
    if (this.blockFrames === 0 && !this.ended) {
      this.ended = true;
      this.flushRecording();
      this.host.stop();
      this.port.postMessage({ ended: true });
    }
  }

  process(inputs, outputs) {
    if (this.failed) return false;
    if (!this.started) {
      // The context's frame at which the patch's frame 0 is played.
      this.started = true;
      this.port.postMessage({ startedAt: currentFrame });
    }
    const out = outputs[0];
    const channels = out.length;
    const frames = channels ? out[0].length : 128;
    try {
      for (let done = 0; done < frames;) {
        if (this.left === 0 && !this.ended) this.nextBlock();
        if (this.ended) {
          for (let c = 0; c < channels; ++c) out[c].fill(0, done);
          break;
        }
        const span = Math.min(frames - done, this.left);
        const from = this.blockFrames - this.left;
        const played = Math.min(channels, this.host.outputs.length);
        for (let c = 0; c < played; ++c) copySamples(this.host.output(c, this.blockFrames), from, out[c], done, span);
        if (this.live) {
          // What comes in while this block plays feeds the next block.
          const input = inputs[0] && inputs[0][0];
          if (input) copySamples(input, done, this.liveFifo, this.liveFill, span);
          else this.liveFifo.fill(0, this.liveFill, this.liveFill + span);
          this.liveFill += span;
        }
        if (this.recording) this.record(from, span);
        this.feedScope(out[0], done, span);
        let peak = this.peak;
        for (let c = 0; c < channels; ++c) {
          const channel = out[c];
          for (let i = done; i < done + span; ++i) peak = Math.max(peak, Math.abs(channel[i]));
        }
        this.peak = peak;
        this.left -= span;
        done += span;
      }
    } catch (error) {
      this.fail(error);
      return false;
    }
    this.tellReturned();
    return true;
  }

  /** Frames `from`..`from + count` of the current block, into the recording. */
  record(from, count) {
    if (this.recordBuffers === null) return;
    if (this.recordFill === 0) this.recordAt = this.host.position - this.blockFrames + from;
    for (let done = 0; done < count;) {
      const span = Math.min(count - done, kRecordChunk - this.recordFill);
      for (let c = 0; c < this.recordBuffers.length; ++c) {
        copySamples(this.host.output(c, this.blockFrames), from + done, this.recordBuffers[c], this.recordFill, span);
      }
      this.recordFill += span;
      done += span;
      if (this.recordFill === kRecordChunk) this.flushRecording();
    }
  }

  /** The frames gathered so far to the page (postMessage copies them: the
   *  buffers are used again). A full chunk goes in the message made for it;
   *  the last, shorter one (once, as the recording ends) in views of its length. */
  flushRecording() {
    if (this.recordBuffers === null || this.recordFill === 0) return;
    if (this.recordFill === kRecordChunk) {
      this.recordMessage.recorded.at = this.recordAt;
      this.port.postMessage(this.recordMessage);
    } else {
      this.port.postMessage({ recorded: { at: this.recordAt,
                                          channels: this.recordBuffers.map((c) => c.subarray(0, this.recordFill)) } });
    }
    this.recordAt += this.recordFill;
    this.recordFill = 0;
  }

  feedScope(channel, from, count) {
    if (!channel) return;
    for (let i = 0; i < count; ++i) {
      this.scope[this.scopeFill++] = channel[from + i];
      if (this.scopeFill === kScopeFrames) {
        this.scopeMessage.peak = this.peak;
        this.scopeMessage.position = this.host.position;
        this.port.postMessage(this.scopeMessage);
        this.scopeFill = 0;
        this.peak = 0;
      }
    }
  }
}

registerProcessor('playground-processor', PlaygroundProcessor);
