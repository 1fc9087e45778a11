// The playground's audio thread: one patch, rendered by the patch engine in
// blocks of the patch's size and handed to the audio graph 128 frames at a
// time. Output channel c is the patch's output c. With a live input, the
// node's input feeds one of the patch's audio inputs, a block late.
import { PatchHost } from './PatchHost.mjs';

const kScopeFrames = 1024;

class PlaygroundProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { engine, libraries, sounds, patch, origin, live } = options.processorOptions;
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
    // the frame it took effect at, which is what a recorded performance keeps.
    this.pending = [];
    this.started = false;
    this.port.onmessage = (event) => {
      if (!this.failed) this.pending.push(event.data);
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
    for (const control of this.pending) {
      const at = control.at === undefined ? position : Math.max(position, control.at);
      if (at >= end) { keep.push(control); continue; }
      const { setPin, setLevel } = control;
      if (setPin) this.host.setPinAt(setPin.instance, setPin.pin, setPin.value, at);
      if (setLevel) this.host.setLevelAt(setLevel.instance, setLevel.pin, setLevel.level, at);
      if (control.id !== undefined) applied.push({ id: control.id, at });
    }
    this.pending = keep;
    if (applied.length) this.port.postMessage({ applied });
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
