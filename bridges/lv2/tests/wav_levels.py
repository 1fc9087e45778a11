#!/usr/bin/env python3
"""Reads WAV files as Ardour and JACK's tools write them, for the host checks.

  wav_levels.py peak FILE                 the largest magnitude of channel 1
  wav_levels.py take FILE GATE_AFTER_S    the first sounding frame from GATE_AFTER_S seconds on,
                                          and the frame before it where the same 2000 frames
                                          sounded first ("none" when they never did)
  wav_levels.py same FILE_A FILE_B FROM   whether channel 1 of both is bit-identical from frame
                                          FROM on, and FILE_B silent before it
  wav_levels.py notes FILE PERIOD         a low and a high note by turns, each pair PERIOD frames
                                          long: the zero crossings in the first 4000 frames of two
                                          pairs' playbacks (low, high, low, high), and whether the
                                          second pair repeats the first bit for bit
"""
import struct
import sys


def read(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 0xFFFE:  # extensible: the sub-format's first two bytes say which
        tag = struct.unpack("<H", data[data.index(b"fmt ") + 32:data.index(b"fmt ") + 34])[0]
    count = len(body) // (bits // 8)
    if tag == 3 and bits == 32:
        samples = struct.unpack(f"<{count}f", body[:count * 4])
    elif tag == 1 and bits in (16, 32):
        kind, scale = ("h", 32768.0) if bits == 16 else ("i", 2147483648.0)
        samples = [v / scale for v in struct.unpack(f"<{count}{kind}", body[:count * bits // 8])]
    else:
        sys.exit(f"{path}: format {tag}, {bits} bits is not read here")
    return samples[0::channels], rate


def main():
    command = sys.argv[1]
    if command == "peak":
        samples, _ = read(sys.argv[2])
        print(f"{max((abs(v) for v in samples), default=0.0):.6f}")
    elif command == "take":
        samples, rate = read(sys.argv[2])
        start = int(float(sys.argv[3]) * rate)
        gate = next((i for i in range(start, len(samples)) if samples[i] != 0.0), None)
        if gate is None:
            print("none none")
            return
        played = samples[gate:gate + 2000]
        first = next((d for d in range(gate) if samples[d:d + 2000] == played), None)
        print(gate, "none" if first is None else first)
    elif command == "same":
        a, _ = read(sys.argv[2])
        b, _ = read(sys.argv[3])
        frame = int(sys.argv[4])
        same = len(a) == len(b) and a[frame:] == b[frame:]
        print("same" if same and not any(b[:frame]) else "different")
    elif command == "notes":
        # The low note's playbacks start after silence (the high note's playback is the
        # shorter one); the high note's start half a period later, cutting into them.
        samples, _ = read(sys.argv[2])
        half = int(sys.argv[3]) // 2
        lows = [i for i in range(64, len(samples))
                if samples[i] != 0.0 and not any(samples[i - 64:i])]
        lows = [i for i in lows if i + half + 4008 <= len(samples)][:2]
        if len(lows) < 2:
            print("none")
            return

        def crossings(frame):
            window = samples[frame:frame + 4000]
            return sum(1 for a, b in zip(window, window[1:]) if (a < 0.0) != (b < 0.0))

        def repeats(a, b):  # within 8 frames of where it is due, as a recorded note lands
            segment = samples[a:a + 4000]
            return any(samples[b + d:b + d + 4000] == segment for d in range(-8, 9))

        def high_start(low):  # where the sound changes from the low note's playback
            for d in range(-8, 9):
                if crossings(low + half + d) != crossings(low + d):
                    return low + half + d
            return low + half

        highs = [high_start(low) for low in lows]
        print(crossings(lows[0]), crossings(highs[0]), crossings(lows[1]), crossings(highs[1]),
              "repeat" if repeats(lows[0], lows[1]) and repeats(highs[0], highs[1]) else "differ")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
