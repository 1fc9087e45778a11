// An AudioWorklet processor that hosts a WebAssembly module library with
// ModuleHost.mjs, as a playground's processor would: it receives the
// compiled library from the page, instantiates it synchronously in the
// audio thread, plays the host sessions it is given there on its first
// render quantum, posts their output bits back, and from then on sends the
// first session's module output to its own output.
import { instantiateModuleLibrary } from '../../../web/module-host/ModuleHost.mjs';
import { playSession } from '../../cross_target/sessions.mjs';

class SessionProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { library, sessions } = options.processorOptions;
    this.library = instantiateModuleLibrary(library, { stderr: () => {} });
    this.sessions = sessions;
    this.played = null;
    this.at = 0;
  }

  process(inputs, outputs) {
    if (this.played === null) {
      try {
        this.played = this.sessions.map((session) => playSession(this.library, session));
        this.port.postMessage({
          renders: this.played.map(({ samples, requests }) => ({ samples, requests })),
        });
      } catch (error) {
        this.played = [];
        this.port.postMessage({ error: String(error && error.stack || error) });
      }
    }
    const first = this.played[0];
    const out = outputs[0][0];
    if (first && out) {
      const floats = new Float32Array(first.samples.buffer);
      for (let i = 0; i < out.length; ++i) out[i] = floats[(this.at + i) % floats.length];
      this.at += out.length;
    }
    return true;
  }
}

registerProcessor('ov-session-processor', SessionProcessor);
