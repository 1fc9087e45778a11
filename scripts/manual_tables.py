#!/usr/bin/env python3
"""The manual's measured parts, written from the built modules: the pin tables
(pin_tables.py), the Sampler's recording lengths and Pitch scale, and the
pulse train's sleep requests.

Each table row comes from the module's own rule and is then measured by a
render through the built library; a row the module does not bear out stops the
script. The results go between the '<!-- generated: NAME -->' and
'<!-- end: NAME -->' lines of the pages; with --check the pages must already
hold them.

usage: manual_tables.py OVHOST MODULES_DIR DOCS_DIR [--check]
"""
import os
import struct
import subprocess
import sys
import tempfile

from pin_tables import lv2_port_table, pin_table

RATES = [44100, 48000, 88200, 96000, 192000]
MAX_SAMPLE_MS = [100, 500, 1000, 2000, 5000, 10000]
# (Pitch, what a musician calls it)
PITCHES = [
    (0.0, "five octaves down"),
    (0.1, "four octaves down"),
    (0.2, "three octaves down"),
    (0.3, "two octaves down"),
    (0.4, "one octave down"),
    (0.5 - 7 / 120, "a fifth down"),
    (0.5 - 1 / 120, "a semitone down"),
    (0.5, "the recorded speed"),
    (0.5 + 1 / 120, "a semitone up"),
    (0.5 + 7 / 120, "a fifth up"),
    (0.6, "one octave up"),
    (0.7, "two octaves up"),
    (0.8, "three octaves up"),
    (0.9, "four octaves up"),
    (1.0, "five octaves up"),
]


def ring_frames(rate, ms):
    """The ring's length in frames: the frames asked for (at least 1, at most
    ten seconds), rounded up to the next power of two above them."""
    asked = int(rate * ms * 0.001)
    asked = max(asked, 1)
    if asked > rate * 10:
        asked = int(rate) * 10
    frames = 2
    while frames <= asked:
        frames *= 2
    return frames


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    at, samples, fmt = 12, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HH", data, at + 8)
        if chunk == b"data":
            samples = struct.unpack_from("<%df" % (size // 4), data, at + 8)
        at += 8 + size + (size & 1)
    if fmt is None or fmt[1] != 1 or samples is None:
        sys.exit("%s: not a mono float WAV file" % path)
    return samples


class Renderer:
    def __init__(self, ovhost, modules, scratch):
        self.ovhost, self.modules, self.scratch = ovhost, modules, scratch

    def render(self, library, arguments, output_pin):
        out = os.path.join(self.scratch, "measure.wav")
        if os.path.exists(out):
            os.remove(out)
        command = [self.ovhost, "render", os.path.join(self.modules, library)] + arguments + [
            "--out", "%s=%s" % (output_pin, out)]
        subprocess.run(command, check=True, stdout=subprocess.PIPE)
        return read_wav(out)

    def verbose(self, library, arguments):
        command = [self.ovhost, "render", os.path.join(self.modules, library)] + arguments + [
            "--verbose"]
        return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout


def measured_region(renderer, rate, ms, frames):
    """Frames a one-shot plays back after a recording longer than the ring."""
    record = frames + 1000
    gate = record + 10
    output = renderer.render("sampler.so", [
        "--rate", str(rate), "--set", "Max Sample ms=%d" % ms, "--in", "Input=1",
        "--in", "Record=1", "--at", str(record), "Record=0", "--at", str(gate), "Gate=1",
        "--length", str(gate + frames + 100)], "Output")
    return sum(1 for y in output[gate:] if y == 1.0)


def lengths_table(renderer):
    lines = ["| Max Sample ms | " + " | ".join("%g kHz" % (r / 1000) for r in RATES) + " |",
             "|---:|" + "---:|" * len(RATES)]
    for ms in MAX_SAMPLE_MS:
        cells = []
        for rate in RATES:
            frames = ring_frames(rate, ms)
            played = measured_region(renderer, rate, ms, frames)
            if played != frames - 3:
                sys.exit("Max Sample ms %d at %d Hz: the ring of %d frames should keep %d, the "
                         "module played %d" % (ms, rate, frames, frames - 3, played))
            cells.append("%.2f s" % (played / rate))
        label = "%d (default)" % ms if ms == 5000 else "%d" % ms
        lines.append("| %s | %s |" % (label, " | ".join(cells)))
    return "\n".join(lines)


def pitch_table(renderer):
    rate, recorded = 48000, 48000
    lines = ["| Pitch (volts) | signal level | speed | semitones | |", "|---:|---:|---:|---:|---|"]
    for pitch, name in PITCHES:
        p = struct.unpack("f", struct.pack("f", pitch * 10.0))[0]  # the module's scale, as a float
        speed = 1.0 if abs(p - 5.0) <= 0.0069555500567188 else 2.0 ** (p - 5.0)
        gate = recorded + 10
        output = renderer.render("sampler.so", [
            "--rate", str(rate), "--in", "Input=1", "--in", "Pitch=%.9g" % pitch,
            "--in", "Record=1", "--at", str(recorded), "Record=0", "--at", str(gate), "Gate=1",
            "--length", str(gate + int(recorded / speed) + 100)], "Output")
        played = sum(1 for y in output[gate:] if y != 0.0)
        # The play position is a 32-bit float moved by the speed every frame, so far into a
        # long recording each move is rounded: the speed it keeps is within 0.2 % (3 cents).
        kept = (recorded - 1) / played
        if abs(kept / speed - 1) > 0.002:
            sys.exit("Pitch %g: a speed of %g should play %d frames in about %.0f, the module "
                     "took %d" % (pitch, speed, recorded - 1, (recorded - 1) / speed, played))
        semitones = 12 * (p - 5.0) if speed != 1.0 else 0.0
        speed_text = "1/%d" % round(1 / speed) if speed < 1 and abs(1 / speed - round(1 / speed)) < 1e-6 \
            else "%.4g" % speed
        semitones_text = "%+.1f" % semitones if semitones else "0"
        lines.append("| %.3f V | %.4f | %s | %s | %s |" % (pitch * 10, pitch, speed_text, semitones_text,
                                                         name))
    return "\n".join(lines)


def pitch_drift_table(renderer):
    """How far the speed over a whole ten-second recording strays from the scale: the play
    position is a 32-bit float, so far into the recording its moves are rounded."""
    import math
    rate, recorded = 48000, 480000
    lines = ["| Pitch (volts) | speed on the scale | kept over 10 s | off by |",
             "|---:|---:|---:|---:|"]
    for volts in (4.0, 4.5, 5 - 1 / 12, 5 + 1 / 12, 5.5, 6.0):
        pitch = volts / 10
        p = struct.unpack("f", struct.pack("f", pitch * 10.0))[0]
        speed = 2.0 ** (p - 5.0)
        gate = recorded + 10
        output = renderer.render("sampler.so", [
            "--rate", str(rate), "--set", "Max Sample ms=10000", "--in", "Input=1",
            "--in", "Pitch=%.9g" % pitch, "--in", "Record=1", "--at", str(recorded), "Record=0",
            "--at", str(gate), "Gate=1", "--length", str(gate + int(recorded / speed) + 20000)],
            "Output")
        played = sum(1 for y in output[gate:] if y != 0.0)
        kept = (recorded - 1) / played
        cents = 1200 * math.log2(kept / speed)
        lines.append("| %.3f V | %.4f | %.4f | %s |" % (
            volts, speed, kept, "0 cents" if abs(cents) < 0.05 else "%+.1f cents" % cents))
    return "\n".join(lines)


def sleep_listing(renderer):
    text = renderer.verbose("pulse_train.so", [
        "--in", "Signal In=sine:150", "--at", "1000", "Signal In=0", "--block", "256",
        "--length", "3000"])
    lines = [l.strip() for l in text.splitlines() if l.startswith("  block at ")]
    if not any("RequestSleep" in l for l in lines):
        sys.exit("the pulse train asked for no sleep after its input stopped")
    return "```\n" + "\n".join(lines) + "\n```"


def replace_section(page, name, content):
    """`content` is the section's text, or a function of the text the page has."""
    begin, end = "<!-- generated: %s -->" % name, "<!-- end: %s -->" % name
    head, found, rest = page.partition(begin + "\n")
    current, found_end, tail = rest.partition(end)
    if not found or not found_end:
        sys.exit("no '%s' ... '%s' in the page" % (begin, end))
    if callable(content):
        content = content(current.rstrip("\n"))
    return head + begin + "\n" + content + "\n" + end + tail


def main():
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and sys.argv[4] != "--check"):
        sys.exit(__doc__)
    ovhost, modules, docs = sys.argv[1:4]
    check = len(sys.argv) == 5
    def pins_of(module):
        page = module.replace("_", "-") + ".md"
        library = os.path.join(modules, module + ".so")
        return lambda section: pin_table(ovhost, library, page, section, check)

    def ports_of(uri):
        # The bundles the same build made beside its module libraries.
        lv2_dir = os.path.join(os.path.abspath(os.path.dirname(modules)), "lv2")
        return lambda section: lv2_port_table(lv2_dir, uri, section)

    with tempfile.TemporaryDirectory() as scratch:
        renderer = Renderer(ovhost, modules, scratch)
        sections = {
            "sampler.md": [("pins", pins_of("sampler")),
                           ("recording-lengths", lengths_table(renderer)),
                           ("pitch-scale", pitch_table(renderer)),
                           ("pitch-drift", pitch_drift_table(renderer))],
            "pulse-train.md": [("pins", pins_of("pulse_train")),
                               ("sleep-requests", sleep_listing(renderer))],
            "lv2.md": [("sampler-ports", ports_of("urn:orvane:module:wexlor-sampler-module")),
                       ("pulse-train-ports",
                        ports_of("urn:orvane:module:wexlor-signal-to-pulse-train"))],
        }
    stale = []
    for page_name, parts in sections.items():
        path = os.path.join(docs, page_name)
        with open(path) as f:
            page = f.read()
        updated = page
        for name, content in parts:
            updated = replace_section(updated, name, content)
        if updated != page:
            stale.append(page_name)
            if not check:
                with open(path, "w") as f:
                    f.write(updated)
    if check and stale:
        sys.exit("the tables of %s differ from the built modules: run scripts/figures.sh"
                 % ", ".join(stale))


if __name__ == "__main__":
    main()
