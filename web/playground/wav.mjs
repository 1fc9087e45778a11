// WAV files in and out, as plain arrays of 32-bit floats per channel.
// Reading gives the samples libsndfile gives the command line for the same
// file (integers scaled by a power of two, floats as they are), so a patch
// hears a sound file in the page exactly as `ovhost patch` does.

/** {sampleRate, channels: [Float32Array, ...]} from the bytes of a WAV file. */
export function readWav(bytes) {
  const data = bytes instanceof ArrayBuffer ? new DataView(bytes)
    : new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(data.getUint8(at), data.getUint8(at + 1),
                                          data.getUint8(at + 2), data.getUint8(at + 3));
  if (data.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') {
    throw new Error('not a WAV file');
  }
  let format = null;
  let samples = null;
  for (let at = 12; at + 8 <= data.byteLength;) {
    const id = tag(at);
    const size = data.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      if (size < 16 || body + 16 > data.byteLength) throw new Error('a WAV file with a short fmt chunk');
      let code = data.getUint16(body, true);
      if (code === 0xFFFE) code = data.getUint16(body + 24, true);  // the extensible form's subformat
      format = { code, channels: data.getUint16(body + 2, true),
                 sampleRate: data.getUint32(body + 4, true), bits: data.getUint16(body + 14, true) };
    } else if (id === 'data') {
      samples = { offset: body, size: Math.min(size, data.byteLength - body) };
    }
    at = body + size + (size & 1);
  }
  if (format === null || samples === null) throw new Error('a WAV file without fmt or data');
  const { code, channels, bits } = format;
  if (channels === 0) throw new Error('a WAV file with no channels');
  if (format.sampleRate === 0) throw new Error('a WAV file with a sample rate of 0');
  const width = bits / 8;
  let read;
  if (code === 3 && bits === 32) read = (at) => data.getFloat32(at, true);
  else if (code === 1 && bits === 16) read = (at) => data.getInt16(at, true) / 0x8000;
  else if (code === 1 && bits === 24) {
    read = (at) => ((data.getUint8(at) | (data.getUint8(at + 1) << 8) | (data.getInt8(at + 2) << 16))
                    / 0x800000);
  } else if (code === 1 && bits === 32) read = (at) => Math.fround(data.getInt32(at, true)) / 0x80000000;
  else if (code === 1 && bits === 8) read = (at) => (data.getUint8(at) - 128) / 128;
  else throw new Error(`WAV format ${code} with ${bits}-bit samples is not read here`);
  const frames = Math.floor(samples.size / (width * channels));
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let frame = 0; frame < frames; ++frame) {
    for (let c = 0; c < channels; ++c) {
      out[c][frame] = read(samples.offset + (frame * channels + c) * width);
    }
  }
  return { sampleRate: format.sampleRate, channels: out };
}

/** The bytes of a 32-bit float WAV file holding `channels` (Float32Arrays). */
export function writeWav(sampleRate, channels) {
  const frames = channels.length ? channels[0].length : 0;
  const bytes = new ArrayBuffer(44 + frames * channels.length * 4);
  const data = new DataView(bytes);
  const text = (at, value) => { for (let i = 0; i < 4; ++i) data.setUint8(at + i, value.charCodeAt(i)); };
  text(0, 'RIFF');
  data.setUint32(4, bytes.byteLength - 8, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  data.setUint32(16, 16, true);
  data.setUint16(20, 3, true);  // IEEE float
  data.setUint16(22, channels.length, true);
  data.setUint32(24, sampleRate, true);
  data.setUint32(28, sampleRate * channels.length * 4, true);
  data.setUint16(32, channels.length * 4, true);
  data.setUint16(34, 32, true);
  text(36, 'data');
  data.setUint32(40, frames * channels.length * 4, true);
  // Bit for bit: the samples' bytes as they are, never through a JavaScript number.
  const out = new Uint32Array(bytes, 44);
  const words = channels.map((channel) => new Uint32Array(channel.buffer, channel.byteOffset, frames));
  for (let frame = 0; frame < frames; ++frame) {
    for (let c = 0; c < channels.length; ++c) out[frame * channels.length + c] = words[c][frame];
  }
  return bytes;
}
