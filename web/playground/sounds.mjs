// The sound files a patch names: those beside the examples, fetched from the
// site, and those the visitor chose or dropped, read in the page. A file
// that is not there is left out and one that cannot be read is kept with its
// reason, so that the engine's reader reports either at its place in the
// patch, as `ovhost patch` does.
import { readWav } from './wav.mjs';

/** The most bytes one sound file may have (ten minutes of 48 kHz stereo floats and then some). */
export const kMostSoundBytes = 256 << 20;

/** Every `{"file": ...}` the patch's inputs name. */
export function filesOf(patch) {
  const files = new Set();
  for (const instance of Object.values(patch?.instances ?? {})) {
    for (const source of Object.values(instance?.inputs ?? {})) {
      if (source && typeof source === 'object' && typeof source.file === 'string') files.add(source.file);
    }
  }
  return [...files];
}

/** A name the site may serve from its examples folder: no folder part. */
function servable(file) {
  return file !== '' && !/[\\/]/.test(file) && file !== '.' && file !== '..';
}

export class SoundLibrary {
  constructor(folder = 'examples/') {
    this.folder = folder;
    this.fetched = new Map();  // file -> {sampleRate, channels} | {error} | null (not there)
    this.chosen = new Map();   // file -> {sampleRate, channels}
  }

  /** The sounds for the patch, by file name, as PatchHost takes them. */
  async soundsOf(patch) {
    const sounds = {};
    for (const file of filesOf(patch)) {
      const sound = this.chosen.get(file) ?? await this.fetch(file);
      if (sound) sounds[file] = sound;
    }
    return sounds;
  }

  async fetch(file) {
    if (!this.fetched.has(file)) {
      let sound = null;
      if (servable(file)) {
        const response = await fetch(this.folder + encodeURIComponent(file));
        if (response.ok) {
          const size = Number(response.headers.get('Content-Length') ?? 0);
          if (size > kMostSoundBytes) sound = { error: `larger than ${kMostSoundBytes} bytes` };
          else {
            try {
              sound = readWav(await response.arrayBuffer());
            } catch (error) {
              sound = { error: error.message };
            }
          }
        }
      }
      this.fetched.set(file, sound);
    }
    return this.fetched.get(file);
  }

  /** A file the visitor chose or dropped, under its own name: a WAV file read
   *  as the command line reads it, anything else decoded by the browser at
   *  `sampleRate`. Throws, saying why, when the browser cannot decode it. */
  async choose(file, sampleRate) {
    if (file.size > kMostSoundBytes) throw new Error(`${file.name}: larger than ${kMostSoundBytes} bytes`);
    const bytes = await file.arrayBuffer();
    let sound;
    try {
      sound = readWav(bytes);
    } catch {
      const context = new OfflineAudioContext(1, 1, sampleRate);
      let buffer;
      try {
        buffer = await context.decodeAudioData(bytes);
      } catch {
        throw new Error(`${file.name}: not a sound file this browser can decode`);
      }
      const channels = [];
      for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c).slice());
      sound = { sampleRate: buffer.sampleRate, channels };
    }
    if (sound.channels[0].length === 0) throw new Error(`${file.name}: holds no sound`);
    this.chosen.set(file.name, sound);
    return file.name;
  }
}
