#!/usr/bin/env python3
"""The input with which `ovhost render` plays the Sampler module as a host's MIDI notes play the
LV2 Sampler holding a take, for the host checks to compare with what the host played.

  note_render_input.py TAKE OUT NOTE:FRAME:FRAMES...

TAKE is the take's frames: a WAV file (its first channel, 16-bit or 32-bit float, as libsndfile
reads it; at another rate than 48 kHz converted, as the bridge loads a sound file, by
libsamplerate's best sinc converter in one call over the whole file) or a take file as the bridge
keeps one with a session (raw 32-bit floats). OUT is a
four-channel 32-bit float WAV file at 48 kHz for the module's Input, Pitch, Gate and Record:
first the take's frames fed to Input with Record high (the bridge gives the module a take so,
before the host's first frame), then the host's frames from 0 on, where each note raises Gate
from its FRAME for FRAMES frames and sets Pitch from its FRAME on: note 60 plays the take at the
recorded speed (the Pitch knob's default, 5 V, the level 0.5), each semitone is a twelfth of a
volt, ten volts the level 1. The host's frame 0 is OUT's frame N; prints N.
"""
import ctypes
import struct
import sys

import wav_levels

RATE = 48000
HOST_FRAMES = 3 * RATE  # what the host checks export


def take_frames(path):
    if path.endswith(".f32"):
        return list(wav_levels.read_take(path)[0])
    frames, rate = wav_levels.read(path)
    return frames if rate == RATE else converted(frames, RATE / rate)


class SrcData(ctypes.Structure):  # libsamplerate's SRC_DATA
    _fields_ = [("data_in", ctypes.POINTER(ctypes.c_float)),
                ("data_out", ctypes.POINTER(ctypes.c_float)),
                ("input_frames", ctypes.c_long), ("output_frames", ctypes.c_long),
                ("input_frames_used", ctypes.c_long), ("output_frames_gen", ctypes.c_long),
                ("end_of_input", ctypes.c_int), ("src_ratio", ctypes.c_double)]


def converted(frames, ratio):
    samplerate = ctypes.CDLL("libsamplerate.so.0")
    samplerate.src_simple.argtypes = [ctypes.POINTER(SrcData), ctypes.c_int, ctypes.c_int]
    room = int(len(frames) * ratio) + 1024  # more than it makes: it stops where the input ends
    source, out = (ctypes.c_float * len(frames))(*frames), (ctypes.c_float * room)()
    data = SrcData(source, out, len(frames), room, 0, 0, 0, ratio)
    sinc_best_quality = 0
    error = samplerate.src_simple(ctypes.byref(data), sinc_best_quality, 1)
    if error != 0 or data.input_frames_used != len(frames) or data.output_frames_gen >= room:
        sys.exit(f"libsamplerate: error {error}, {data.input_frames_used} of {len(frames)} frames "
                 f"used, {data.output_frames_gen} made")
    return out[:data.output_frames_gen]


def write_float_wav(path, channels, frames):
    body = struct.pack(f"<{len(frames)}f", *frames)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 3,
                         channels, RATE, RATE * channels * 4, channels * 4, 32, b"data", len(body))
    with open(path, "wb") as out:
        out.write(header + body)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    take = take_frames(sys.argv[1])
    notes = [tuple(int(v) for v in note.split(":")) for note in sys.argv[3:]]
    start = len(take)
    count = start + HOST_FRAMES
    signal = [0.0] * count
    signal[:start] = take
    knob_volts = 5.0
    pitch = [knob_volts / 10] * count
    gate = [0.0] * count
    record = [1.0] * start + [0.0] * HOST_FRAMES
    for note, frame, frames in sorted(notes, key=lambda n: n[1]):
        level = (knob_volts + (note - 60) / 12) / 10
        for i in range(start + frame, count):
            pitch[i] = level
        for i in range(start + frame, min(start + frame + frames, count)):
            gate[i] = 1.0
    interleaved = [v for frame in zip(signal, pitch, gate, record) for v in frame]
    write_float_wav(sys.argv[2], 4, interleaved)
    print(start)


if __name__ == "__main__":
    main()
