// The playground's audio thread: one patch, rendered by the patch engine in
// blocks of the patch's size and handed to the audio graph 128 frames at a
// time. Output channel c is the patch's output c. With a live input, the
// node's input feeds one of the patch's audio inputs, a block late.
import { PatchHost } from './PatchHost.mjs';

const kScopeFrames = 1024;
const kRecordChunk = 8192;

class PlaygroundProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { engine, libraries, sounds, patch, origin, live, recordOutput } = options.processorOptions;
    this.failed = false;
    try {
      this.host = new PatchHost(engine, libraries, sounds);
      const loaded = this.host.load(patch, origin);
      if (!loaded.ok) throw new Error(loaded.error);
      this.live = live ? this.host.feedLive(live.instance, live.pin) : null;
      this.liveFifo = new Float32Array(this.host.block);  // the input of the block being gathered
      this.liveFill = 0;
      this.host.start();
    } catch (error) {
      this.fail(error);
    }
    this.left = 0;       // frames of the current engine block not yet played
    this.blockFrames = 0;
    this.ended = false;
    this.scope = new Float32Array(kScopeFrames);
    this.scopeFill = 0;
    this.peak = 0;       // of every output since the last scope message, for the meter
    // Controls from the page: {setPin | setLevel, at?, id?}. One with a frame
    // (`at`, on the patch's clock) waits for the block that holds it; one
    // without takes the next block's start. Each applied is told back with
    // the frame it took effect at, which is what a recorded performance keeps;
    // one the engine refused is told back as refused, and is not played.
    this.pending = [];
    this.started = false;
    // Recording what plays: each output's frames, posted in chunks with the
    // patch frame of their first.
    this.recording = Boolean(recordOutput);  // armed before Play: from the first frame
    this.recordBuffers = this.failed ? null : this.host.outputs.map(() => new Float32Array(kRecordChunk));
    this.recordFill = 0;
    this.recordAt = 0;
    this.port.onmessage = (event) => {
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

  fail(error) {
    this.failed = true;
    this.port.postMessage({ error: String(error && error.message ? error.message : error) });
  }

  /** The controls due before the next block ends, applied in the order sent. */
  applyControls() {
    const position = this.host.position;
    const end = position + this.host.block;
    const keep = [];
    const applied = [];
    const refused = [];  // ids of those not played: the engine held as many changes as it can
    for (const control of this.pending) {
      const at = control.at === undefined ? position : Math.max(position, control.at);
      if (at >= end) { keep.push(control); continue; }
      const { setPin, setLevel } = control;
      let taken = true;
      if (setPin) taken = this.host.setPinAt(setPin.instance, setPin.pin, setPin.value, at) && taken;
      if (setLevel) taken = this.host.setLevelAt(setLevel.instance, setLevel.pin, setLevel.level, at) && taken;
      if (!taken) refused.push(control.id);
      else if (control.id !== undefined) applied.push({ id: control.id, at });
    }
    this.pending = keep;
    if (applied.length || refused.length) this.port.postMessage({ applied, refused });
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
    const frames = out.length ? out[0].length : 128;
    try {
      for (let done = 0; done < frames;) {
        if (this.left === 0 && !this.ended) this.nextBlock();
        if (this.ended) {
          for (const channel of out) channel.fill(0, done);
          break;
        }
        const span = Math.min(frames - done, this.left);
        const from = this.blockFrames - this.left;
        for (let c = 0; c < out.length && c < this.host.outputs.length; ++c) {
          out[c].set(this.host.output(c, this.blockFrames).subarray(from, from + span), done);
        }
        if (this.live) {
          // What comes in while this block plays feeds the next block.
          const input = inputs[0] && inputs[0][0];
          if (input) this.liveFifo.set(input.subarray(done, done + span), this.liveFill);
          else this.liveFifo.fill(0, this.liveFill, this.liveFill + span);
          this.liveFill += span;
        }
        if (this.recording) this.record(from, span);
        this.feedScope(out[0], done, span);
        for (const channel of out) {
          for (let i = done; i < done + span; ++i) this.peak = Math.max(this.peak, Math.abs(channel[i]));
        }
        this.left -= span;
        done += span;
      }
    } catch (error) {
      this.fail(error);
      return false;
    }
    return true;
  }

  /** Frames `from`..`from + count` of the current block, into the recording. */
  record(from, count) {
    if (this.recordBuffers === null) return;
    if (this.recordFill === 0) this.recordAt = this.host.position - this.blockFrames + from;
    for (let done = 0; done < count;) {
      const span = Math.min(count - done, kRecordChunk - this.recordFill);
      this.recordBuffers.forEach((channel, c) => {
        channel.set(this.host.output(c, this.blockFrames).subarray(from + done, from + done + span), this.recordFill);
      });
      this.recordFill += span;
      done += span;
      if (this.recordFill === kRecordChunk) this.flushRecording();
    }
  }

  /** The frames gathered so far to the page (postMessage copies them: the buffers are used again). */
  flushRecording() {
    if (this.recordBuffers === null || this.recordFill === 0) return;
    this.port.postMessage({ recorded: { at: this.recordAt,
                                        channels: this.recordBuffers.map((c) => c.subarray(0, this.recordFill)) } });
    this.recordAt += this.recordFill;
    this.recordFill = 0;
  }

  feedScope(channel, from, count) {
    if (!channel) return;
    for (let i = 0; i < count; ++i) {
      this.scope[this.scopeFill++] = channel[from + i];
      if (this.scopeFill === kScopeFrames) {
        this.port.postMessage({ scope: this.scope.slice(), peak: this.peak, position: this.host.position });
        this.scopeFill = 0;
        this.peak = 0;
      }
    }
  }
}

registerProcessor('playground-processor', PlaygroundProcessor);
