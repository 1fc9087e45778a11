#!/usr/bin/env python3
"""Writes the sound files the example patches play (examples/patches/*.wav):
16-bit mono WAV at 48 kHz, made from sines and a fixed noise sequence, so the
same files come out on any machine.

  phrase.wav  one second: four plucked notes rising (A3, C#4, E4, A4)
  drums.wav   three seconds: one of silence, then a bar at 120 BPM of a
              short kick, snare and hi-hat, each followed by true silence
"""
import math
import struct
import sys
import wave
from pathlib import Path

RATE = 48000


def write(path, samples):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = bytearray()
        for s in samples:
            frames += struct.pack("<h", max(-32767, min(32767, int(round(s * 32767)))))
        out.writeframes(bytes(frames))


def phrase():
    notes = [220.0, 277.18, 329.63, 440.0]
    samples = [0.0] * RATE
    note_length = RATE // 4
    for n, freq in enumerate(notes):
        for i in range(note_length):
            t = i / RATE
            envelope = math.exp(-t * 9.0) * min(1.0, i / 48.0)
            value = math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t)
            samples[n * note_length + i] = 0.45 * envelope * value
    return samples


def drums():
    samples = [0.0] * (3 * RATE)
    seed = 12345

    def noise():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        return seed / 0x3FFFFFFF - 1.0

    def hit(start, length, voice):
        for i in range(length):
            samples[start + i] += voice(i)

    kick = lambda i: 0.8 * math.exp(-i / 240.0) * math.sin(2 * math.pi * 150.0 * i / RATE)
    snare = lambda i: 0.5 * math.exp(-i / 160.0) * noise()
    hat = lambda i: 0.25 * math.exp(-i / 40.0) * noise()
    eighth = RATE // 4  # 120 BPM
    for step in range(8):
        start = RATE + step * eighth
        if step % 4 == 0:
            hit(start, 480, kick)
        elif step % 4 == 2:
            hit(start, 480, snare)
        else:
            hit(start, 120, hat)
    return samples


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent.parent / "examples/patches"
    write(folder / "phrase.wav", phrase())
    write(folder / "drums.wav", drums())


if __name__ == "__main__":
    main()
