#!/usr/bin/env python3
"""Writes the seed corpus: short host sessions that reach each part of a module.

The bytes follow the session's reading order in HostSession.cpp and
FuzzInput.cpp; the fuzzer grows everything else from these. The seeds name
the pins; their indexes (and the host buffers the audio pins are bound to)
come from each module's own pin table, as `ovhost info --json` reads it from
the built library. With --check nothing is written: the committed seeds must
be what the pin tables give now (scripts/fuzz.sh runs this).

Usage: fuzz/make_seeds.py [--check] OVHOST MODULES_DIR  (rewrites fuzz/corpus/*/seed-*)
"""
import json
import os
import subprocess
import sys
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# SpecialFloat indexes used below.
ZERO, ONE, HALF, INF, NAN, DENORM, MAX = 0, 2, 4, 7, 9, 12, 15
RATE_44100, RATE_48000, MS_5000, MS_10000, HUGE_RATE = 22, 23, 25, 26, 28


# HostSession.h: the number of host buffers the audio pins are bound to, in turn.
STORAGES = 6


class PinTable:
    """A module's pins by name, read from the built library."""

    def __init__(self, ovhost, library):
        info = json.loads(subprocess.run([ovhost, "info", library, "--json"], check=True,
                                         stdout=subprocess.PIPE, text=True).stdout)
        self.pins = info["pins"]
        self.count = len(self.pins)

    def __getitem__(self, name):
        for pin in self.pins:
            if pin["name"] == name:
                return pin["index"]
        sys.exit("the module has no pin %r" % name)

    def storage(self, name):
        """The host buffer of an audio pin: the session binds them in index order."""
        audio = [pin["index"] for pin in self.pins if pin["datatype"] == "audio"]
        return audio.index(self[name]) % STORAGES


def u16(value):
    return struct.pack("<H", value)


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def ahead(delta):
    return bytes([0, delta]) if delta < 256 else bytes([200]) + u16(delta)


class Session:
    def __init__(self, callback=True, extra_pins=0, clock=0):
        self.bytes = bytearray([1 if callback else 0x10, extra_pins + 2])
        if clock < 128:
            self.bytes += bytes([clock])
        else:
            self.bytes += bytes([255]) + u32(clock)

    def rate(self, special):
        self.bytes += bytes([0, special])
        return self

    def block_size(self, log2):
        self.bytes += bytes([1, log2])
        return self

    def query_pin(self, index, marker=0xA5):
        self.bytes += bytes([2, index + 1, marker])
        return self

    def query_module(self, marker=0xA5):
        self.bytes += bytes([3, marker])
        return self

    def open(self):
        self.bytes += bytes([4])
        return self

    def update(self, delta, pin, status, value):
        """A PinUpdate `delta` frames ahead; value 0..3 or a float (by SpecialFloat index)."""
        self.bytes += bytes([5, 0]) + ahead(delta) + bytes([status])
        if isinstance(value, tuple):
            self.bytes += bytes([100, value[0]])
        else:
            self.bytes += bytes([value])
        self.bytes += bytes([pin])
        return self

    def deferred(self, delta):
        self.bytes += bytes([5, 220]) + ahead(delta) + bytes([0, 0, 0, 0])
        return self

    def data(self, delta):
        self.bytes += bytes([5, 210]) + ahead(delta) + bytes([0, 0, 0])
        return self

    def block(self, frames, offset=0):
        self.bytes += bytes([6]) + u16(frames - 1)
        self.bytes += bytes([0]) if offset == 0 else bytes([200]) + u16(offset)
        return self

    def fill(self, storage, kind, start=0, length=8192, seed=12345, constant=ONE):
        self.bytes += bytes([8, storage, kind]) + u16(start) + u16(length - 1) + u32(seed)
        self.bytes += bytes([constant])
        return self

    def bind(self, pin, storage):
        self.bytes += bytes([9, pin, storage])
        return self

    def resume(self, advance):
        self.bytes += bytes([10, 100]) + u16(advance)
        return self

    def queue_empty(self):
        self.bytes += bytes([11, 0])
        return self

    def other_code(self, opcode):
        self.bytes += bytes([11, 200]) + u32(opcode) + u32(1) + u32(2) + u32(0)
        return self

    def host_environment(self, which):
        self.bytes += bytes([12, 0, which])
        return self

    def reopen(self, clock=0):
        self.bytes += bytes([12, 100, 0, 1, 2, clock])
        return self


def pulse_train_seeds(pins):
    signal, mode_pin, out = pins["Signal In"], pins["Mode"], pins["   Pulse Train Out"]
    signal_buffer = pins.storage("Signal In")
    yield "properties", (Session().query_pin(0).query_pin(1).query_pin(2).query_pin(pins.count)
                         .query_module())
    for mode in range(4):
        s = (Session().open().fill(signal_buffer, 4).update(0, signal, 2, 0)
             .update(0, mode_pin, 2, mode))
        yield f"mode-{mode}", s.block(1024).block(512, 100).block(4096)
    yield "extreme-values", Session().open().fill(signal_buffer, 1).update(5, mode_pin, 2, 2).block(2048)
    yield "sleep", (Session().block_size(8).open().fill(signal_buffer, 6).update(10, signal, 0, 0)
                    .block(256).block(256).queue_empty().block(256).update(1000, signal, 2, 0)
                    .block(2048))
    yield "flush-to-zero", Session().host_environment(1).open().fill(signal_buffer, 1).block(1024)
    yield "in-place", (Session().open().fill(signal_buffer, 4).bind(out, signal_buffer)
                       .update(0, mode_pin, 1, 2).block(777, 33))
    yield "wrap", (Session(clock=0xFFFFFF00).open().fill(signal_buffer, 4).update(200, mode_pin, 1, 1)
                   .update(300, mode_pin, 1, 2).block(4096).resume(5000).block(100))
    # Updates of pins the host made beyond the module's, and of one it never made.
    yield "extra-pins", (Session(extra_pins=4).open().update(0, pins.count + 2, 2, 1)
                         .update(0, 40, 2, 1).block(64))
    yield "deferred-close", Session().open().deferred(3).deferred(5000).data(4).block(16).other_code(11)
    yield "no-callback", (Session(callback=False).open().update(0, signal, 2, 0).block(64).resume(10)
                          .block(64))


def sampler_seeds(pins):
    loop, direction, monitor = pins["Loop"], pins["Direction"], pins["Monitor"]
    length = pins["Max Sample ms"]
    source, pitch = pins.storage("Input"), pins.storage("Pitch")
    gate, record_buffer = pins.storage("Gate"), pins.storage("Record")
    yield "properties", (Session().query_pin(-1).query_pin(pins["Output"]).query_pin(length)
                         .query_pin(pins.count).query_module())
    # Input ramp, Record high for the first 600 frames, then Gate up.
    record = (Session().rate(RATE_44100).open().fill(source, 4)
              .fill(record_buffer, 2, 0, 600, constant=ONE)
              .fill(record_buffer, 2, 600, 7592, constant=ZERO).fill(gate, 2, 700, 7492, constant=ONE)
              .fill(pitch, 5))
    yield "record-play", record.block(4096).block(4096)
    yield "loop-reverse-monitor", (Session().open().fill(source, 4).fill(record_buffer, 3)
                                   .fill(gate, 3, seed=99).update(0, loop, 1, 1)
                                   .update(100, direction, 1, 1).update(200, monitor, 1, 1)
                                   .block(4096).block(4096))
    yield "resize", (Session().open().fill(source, 4).fill(record_buffer, 3).fill(gate, 3, seed=7)
                     .update(50, length, 1, (MS_10000,)).update(60, length, 1, (NAN,))
                     .update(70, length, 1, (INF,)).block(2048).rate(HUGE_RATE)
                     .update(0, length, 1, (MAX,)).block(2048))
    yield "wild-pitch", (Session().open().fill(source, 1).fill(record_buffer, 3).fill(gate, 3, seed=3)
                         .fill(pitch, 0).update(0, loop, 1, 1).block(4096).block(4096))
    yield "rates", (Session().rate(NAN).open().fill(source, 4).fill(record_buffer, 3).block(1024)
                    .rate(INF).update(0, length, 1, (MS_5000,)).block(1024))
    yield "flush-to-zero", (Session().host_environment(1).open().fill(source, 1)
                            .fill(record_buffer, 3).block(4096))
    yield "deferred-close", Session().open().deferred(3).deferred(5000).data(4).block(16).reopen()


def main():
    arguments = sys.argv[1:]
    check = arguments[:1] == ["--check"]
    if check:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit(__doc__)
    ovhost, modules = arguments
    suffix = ".dll" if os.path.exists(os.path.join(modules, "sampler.dll")) else ".so"
    stale = []
    for target, seeds in (("pulse_train", pulse_train_seeds), ("sampler", sampler_seeds)):
        pins = PinTable(ovhost, os.path.join(modules, target + suffix))
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for name, session in seeds(pins):
            path = os.path.join(directory, f"seed-{name}")
            if check:
                with open(path, "rb") as seed:
                    if seed.read() != bytes(session.bytes):
                        stale.append(path)
                continue
            with open(path, "wb") as seed:
                seed.write(bytes(session.bytes))
    if stale:
        sys.exit("seeds other than the pin tables give: %s (run fuzz/make_seeds.py %s %s)"
                 % (", ".join(stale), ovhost, modules))
    if check:
        print("fuzz seeds: as the modules' pin tables give them")


if __name__ == "__main__":
    main()
