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
    this.port.onmessage = (event) => {
      const { setPin, setLevel } = event.data;
      if (this.failed) return;
      if (setPin) this.host.setPin(setPin.instance, setPin.pin, setPin.value);
      if (setLevel) this.host.setLevel(setLevel.instance, setLevel.pin, setLevel.level);
    };
  }

  fail(error) {
    this.failed = true;
    this.port.postMessage({ error: String(error && error.message ? error.message : error) });
  }

  nextBlock() {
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
