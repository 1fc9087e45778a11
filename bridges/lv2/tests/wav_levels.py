#!/usr/bin/env python3
"""Reads WAV files as Ardour and JACK's tools write them, for the host checks.

  wav_levels.py peak FILE                 the largest magnitude of channel 1 (of a take file as the
                                          bridge keeps one, raw 32-bit floats, when FILE ends in .f32)
  wav_levels.py take FILE GATE_AFTER_S    the first sounding frame from GATE_AFTER_S seconds on,
                                          and the frame before it where the same 2000 frames
                                          sounded first ("none" when they never did)
  wav_levels.py same FILE_A FILE_B FROM   whether channel 1 of both is bit-identical from frame
                                          FROM on, and FILE_B silent before it
  wav_levels.py bits A FROM_A B FROM_B FRAMES
                                          whether FRAMES frames of channel 1 of A from frame FROM_A
                                          and of B from FROM_B are bit-identical 32-bit floats and
                                          not all silent ("same N": N frames sounding), else the
                                          first frame (of A) that differs and both samples there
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


def read_take(path):
    data = open(path, "rb").read()
    return struct.unpack(f"<{len(data) // 4}f", data[:len(data) // 4 * 4]), None


def main():
    command = sys.argv[1]
    if command == "peak":
        samples, _ = read_take(sys.argv[2]) if sys.argv[2].endswith(".f32") else read(sys.argv[2])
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
    elif command == "bits":
        a, _ = read(sys.argv[2])
        b, _ = read(sys.argv[4])
        from_a, from_b, frames = int(sys.argv[3]), int(sys.argv[5]), int(sys.argv[6])
        a, b = a[from_a:from_a + frames], b[from_b:from_b + frames]
        if len(a) != frames or len(b) != frames:
            print(f"short {len(a)} {len(b)}")
            return
        # Bits, not values: 0.0 and -0.0 differ, as a NaN does from itself.
        bits_a, bits_b = struct.pack(f"<{frames}f", *a), struct.pack(f"<{frames}f", *b)
        if bits_a != bits_b:
            first = next(i for i in range(frames) if bits_a[4 * i:4 * i + 4] != bits_b[4 * i:4 * i + 4])
            print(f"differ {from_a + first} {a[first]!r} {b[first]!r}")
            return
        sounding = sum(1 for v in a if v != 0.0)
        print(f"same {sounding}" if sounding else "silent")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
