#!/usr/bin/env python3
"""Writes the seed corpus: short host sessions that reach each part of a module.

The bytes follow the session's reading order in HostSession.cpp and
FuzzInput.cpp; the fuzzer grows everything else from these.
Usage: fuzz/make_seeds.py  (rewrites fuzz/corpus/*/seed-*)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# SpecialFloat indexes used below.
ZERO, ONE, HALF, INF, NAN, DENORM, MAX = 0, 2, 4, 7, 9, 12, 15
RATE_44100, RATE_48000, MS_5000, MS_10000, HUGE_RATE = 22, 23, 25, 26, 28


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


def pulse_train_seeds():
    yield "properties", Session().query_pin(0).query_pin(1).query_pin(2).query_pin(3).query_module()
    for mode in range(4):
        s = Session().open().fill(0, 4).update(0, 0, 2, 0).update(0, 1, 2, mode)
        yield f"mode-{mode}", s.block(1024).block(512, 100).block(4096)
    yield "extreme-values", Session().open().fill(0, 1).update(5, 1, 2, 2).block(2048)
    yield "sleep", (Session().block_size(8).open().fill(0, 6).update(10, 0, 0, 0)
                    .block(256).block(256).queue_empty().block(256).update(1000, 0, 2, 0).block(2048))
    yield "flush-to-zero", Session().host_environment(1).open().fill(0, 1).block(1024)
    yield "in-place", Session().open().fill(0, 4).bind(2, 0).update(0, 1, 1, 2).block(777, 33)
    yield "wrap", (Session(clock=0xFFFFFF00).open().fill(0, 4).update(200, 1, 1, 1)
                   .update(300, 1, 1, 2).block(4096).resume(5000).block(100))
    yield "extra-pins", Session(extra_pins=4).open().update(0, 5, 2, 1).update(0, 40, 2, 1).block(64)
    yield "deferred-close", Session().open().deferred(3).deferred(5000).data(4).block(16).other_code(11)
    yield "no-callback", Session(callback=False).open().update(0, 0, 2, 0).block(64).resume(10).block(64)


def sampler_seeds():
    yield "properties", Session().query_pin(-1).query_pin(7).query_pin(8).query_pin(9).query_module()
    # Input ramp, Record high for the first 600 frames, then Gate up.
    record = (Session().rate(RATE_44100).open().fill(0, 4).fill(3, 2, 0, 600, constant=ONE)
              .fill(3, 2, 600, 7592, constant=ZERO).fill(2, 2, 700, 7492, constant=ONE)
              .fill(1, 5))
    yield "record-play", record.block(4096).block(4096)
    yield "loop-reverse-monitor", (Session().open().fill(0, 4).fill(3, 3).fill(2, 3, seed=99)
                                   .update(0, 4, 1, 1).update(100, 5, 1, 1).update(200, 6, 1, 1)
                                   .block(4096).block(4096))
    yield "resize", (Session().open().fill(0, 4).fill(3, 3).fill(2, 3, seed=7)
                     .update(50, 8, 1, (MS_10000,)).update(60, 8, 1, (NAN,)).update(70, 8, 1, (INF,))
                     .block(2048).rate(HUGE_RATE).update(0, 8, 1, (MAX,)).block(2048))
    yield "wild-pitch", (Session().open().fill(0, 1).fill(3, 3).fill(2, 3, seed=3).fill(1, 0)
                         .update(0, 4, 1, 1).block(4096).block(4096))
    yield "rates", (Session().rate(NAN).open().fill(0, 4).fill(3, 3).block(1024).rate(INF)
                    .update(0, 8, 1, (MS_5000,)).block(1024))
    yield "flush-to-zero", Session().host_environment(1).open().fill(0, 1).fill(3, 3).block(4096)
    yield "deferred-close", Session().open().deferred(3).deferred(5000).data(4).block(16).reopen()


def main():
    for target, seeds in (("pulse_train", pulse_train_seeds()), ("sampler", sampler_seeds())):
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for name, session in seeds:
            with open(os.path.join(directory, f"seed-{name}"), "wb") as seed:
                seed.write(bytes(session.bytes))


if __name__ == "__main__":
    main()
