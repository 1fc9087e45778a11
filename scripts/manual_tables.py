#!/usr/bin/env python3
"""The manual's measured parts, written from the built modules: the pin tables
(pin_tables.py), the Sampler's recording lengths, takes kept and Pitch scale,
the pulse train's sleep requests, and every number the pages' prose states
about what the modules do (the Monitor fade, the latency, the dead band around
the recorded speed, the Pitch ovhost warns of, the feedback patch's tone).

Each table row comes from the module's own rule and is then measured by a
render through the built library; a row the module does not bear out stops the
script. The results go between the '<!-- generated: NAME -->' and
'<!-- end: NAME -->' lines of the pages. A number in the prose is found by its
sentence and written as measured. Claims without a number (where a playback
ends, that a retrigger cuts the playback) are measured too and stop the script
when the module does otherwise. With --check the pages must already hold what
was measured.

usage: manual_tables.py OVHOST MODULES_DIR DOCS_DIR [--check]
"""
import json
import math
import os
import re
import shutil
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
        # ovhost's warnings (a Pitch measured at the ring's bound) are expected;
        # its errors are shown.
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.exit("%s\n%s" % (" ".join(command), run.stderr))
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
    """The command, as a reader types it in a clone after scripts/demo.sh, and
    the request lines it prints."""
    arguments = ["--in", "Signal In=sine:150", "--at", "1000", "Signal In=0", "--block", "256",
                 "--length", "3000"]
    text = renderer.verbose("pulse_train.so", arguments)
    lines = [l.strip() for l in text.splitlines() if l.startswith("  block at ")]
    if not any("RequestSleep" in l for l in lines):
        sys.exit("the pulse train asked for no sleep after its input stopped")
    typed = " ".join("'%s'" % a if " " in a else a for a in arguments)
    command = ("build/linux-x86_64/bin/ovhost render build/linux-x86_64/modules/pulse_train.so \\\n"
               "  %s --verbose | grep '^  block at '" % typed)
    return ("<!-- runs in: the clone -->\n```sh\n" + command + "\n```\n\n```\n" +
            "\n".join(lines) + "\n```")


def take_lengths_table(renderer):
    """Frames a one-shot plays after takes of a few lengths in one ring: whole up
    to the ring less three frames, the newest ring less three beyond; a take of
    a single frame makes an empty region."""
    rate, ms = 48000, 100
    frames = ring_frames(rate, ms)
    lines = ["| take (frames) | plays (frames) |", "|---:|---:|"]
    for take in (1, 2, 3, frames - 4, frames - 3, frames - 2, frames - 1, frames, 2 * frames):
        gate = take + 10
        output = renderer.render("sampler.so", [
            "--rate", str(rate), "--set", "Max Sample ms=%d" % ms, "--in", "Input=1",
            "--in", "Record=1", "--at", str(take), "Record=0", "--at", str(gate), "Gate=1",
            "--length", str(gate + frames + 100)], "Output")
        played = sum(1 for y in output[gate:] if y == 1.0)
        expected = 0 if take == 1 else min(take, frames - 3)
        if played != expected:
            sys.exit("a take of %d frames in a ring of %d should play %d frames, the module "
                     "played %d" % (take, frames, expected, played))
        lines.append("| %d | %d |" % (take, played))
    return "\n".join(lines)


class Facts:
    """Numbers the prose states, each found by the words around it, and claims
    that must hold; `found` maps (page, pattern) to the texts of its groups."""

    def __init__(self):
        self.found = []

    def number(self, page, pattern, *values):
        self.found.append((page, pattern, values))

    @staticmethod
    def claim(holds, text):
        if not holds:
            sys.exit("the module does not do what the manual says: " + text)


def noise_take(renderer, extra, length):
    """A take of 1000 frames of noise, recorded from frame 0; `extra` plays it."""
    return renderer.render("sampler.so", [
        "--in", "Input=noise:0.5", "--in", "Record=1", "--at", "1000", "Record=0",
        "--length", str(length)] + extra, "Output")


def played_frames(renderer, volts, recorded=48000, slowest=0.5):
    """Frames a one-shot of `recorded` frames lasts at a Pitch of `volts`, which
    plays at `slowest` of the recorded speed or faster."""
    gate = recorded + 10
    output = renderer.render("sampler.so", [
        "--in", "Input=1", "--in", "Pitch=%.9gV" % volts, "--in", "Record=1",
        "--at", str(recorded), "Record=0", "--at", str(gate), "Gate=1",
        "--length", str(gate + int(recorded / slowest) + 100)], "Output")
    return sum(1 for y in output[gate:] if y != 0.0)


def sampler_facts(renderer, facts):
    live = renderer.render("sampler.so", ["--in", "Input=noise:0.5", "--set", "Monitor=On",
                                          "--length", "4000"], "Output")  # the input itself
    take = live[:1000]

    # No latency: the take's first frame is out on the frame Gate rises.
    output = noise_take(renderer, ["--at", "2000", "Gate=1"], 4000)
    latency = next(k for k in range(100) if output[2000 + k] == take[0] and
                   output[2001 + k] == take[1])
    facts.number("sampler.md", r"measured: (\d+) frames later", "%d" % latency)
    # A one-shot ends in one frame, from its last frame to silence; a loop's
    # seam goes from the last frame to the first.
    facts.claim(output[2999] == take[999] and output[3000] == 0.0,
                "a one-shot goes from its last frame straight to silence")
    output = noise_take(renderer, ["--set", "Loop=On", "--at", "2000", "Gate=1",
                                   "--at", "3500", "Loop=Off"], 4000)
    facts.claim(output[2999] == take[999] and output[3000] == take[0],
                "the loop's seam goes from the last frame to the first")
    facts.claim(output[3499] == take[499] and output[3500] == 0.0 and max(map(abs, output[3500:])) == 0.0,
                "switching Loop Off ends a loop that has gone round on the frame of the change")
    # One voice: a new rise of Gate cuts the playback and starts it over.
    output = noise_take(renderer, ["--at", "2000", "Gate=1", "--at", "2300", "Gate=0",
                                   "--at", "2500", "Gate=1"], 4000)
    facts.claim(output[2499] == take[499] and output[2500:2600] == take[:100],
                "a retrigger cuts the playback and starts it over, alone")
    # Mono: one audio input is recorded and one audio output plays.
    info = json.loads(subprocess.run(
        [renderer.ovhost, "info", "--json", os.path.join(renderer.modules, "sampler.so")],
        check=True, stdout=subprocess.PIPE, text=True).stdout)
    outputs = [pin for pin in info["pins"] if pin["datatype"] == "audio" and pin["direction"] == "out"]
    facts.claim(len(outputs) == 1, "the Sampler has one audio output")

    # The state table, row by row, with Monitor Off: a take of noise, Gate and
    # the switches at the frames below.
    output = noise_take(renderer, ["--at", "500", "Gate=1", "--at", "600", "Gate=0"], 1200)
    facts.claim(max(map(abs, output)) == 0.0, "Gate does nothing before anything is recorded "
                "and while recording")
    output = noise_take(renderer, ["--at", "2000", "Gate=1", "--at", "2300", "Record=1",
                                   "--at", "2400", "Record=0", "--at", "2400", "Gate=0"], 3000)
    facts.claim(output[2299] == take[299] and max(map(abs, output[2300:])) == 0.0,
                "Record rising stops a playback and records")
    output = noise_take(renderer, ["--at", "2000", "Gate=1", "--at", "3500", "Loop=On"], 5000)
    facts.claim(output[3499] == 0.0 and output[3500:4500] == take,
                "Loop On with Gate held after a one-shot plays the loop from the start again")
    output = noise_take(renderer, ["--at", "2000", "Gate=1", "--at", "2300", "Direction=Reverse"],
                        3000)
    facts.claim(output[2299] == take[299] and output[2300:2601] == take[300::-1] and
                max(map(abs, output[2601:])) == 0.0,
                "switching Direction turns a one-shot around where it is, to end at the other end")
    output = noise_take(renderer, ["--set", "Loop=On", "--at", "2000", "Gate=1",
                                   "--at", "2500", "Loop=Off"], 4000)
    facts.claim(output[2999] == take[999] and max(map(abs, output[3000:])) == 0.0,
                "switching Loop Off before the loop has gone round plays it to its end once")
    output = noise_take(renderer, ["--at", "2000", "Gate=1", "--at", "2300", "Loop=On"], 4000)
    facts.claim(output[3000:3500] == take[:500], "Loop On during a one-shot loops it")
    # Every update of "Max Sample ms", the value it had included, discards the
    # take; a Gate then plays silence as long as the take was (with Monitor On,
    # the live input alone, then its fade back).
    output = renderer.render("sampler.so", [
        "--in", "Input=1", "--set", "Monitor=On", "--in", "Record=1", "--at", "1000", "Record=0",
        "--at", "1500", "Max Sample ms=5000", "--at", "2000", "Gate=1", "--length", "3200"],
        "Output")
    facts.claim(set(output[2000:3000]) == {1.0} and output[3000] < 0.01,
                "Max Sample ms sent again as 5000 discards the take, which then plays as silence")
    # Record falling while Gate is high plays without a restart: from the start
    # after the module starts, else from where the last playback was cut.
    output = noise_take(renderer, ["--in", "Gate=1"], 1500)
    facts.claim(output[1000:1500] == take[:500], "Record falling with Gate high plays the take")
    cut = renderer.render("sampler.so", [
        "--in", "Input=noise:0.5", "--in", "Record=1", "--at", "1000", "Record=0",
        "--at", "2000", "Gate=1", "--at", "2300", "Record=1", "--at", "3300", "Record=0",
        "--length", "3600"], "Output")
    facts.claim(cut[3300:3600] == live[2600:2900],
                "Record falling with Gate high plays on from where the last playback was cut")

    # Monitor's fade back: frames from the end of the playback until the input
    # is passed unchanged (Gate fallen meanwhile), and the gain while Gate is held.
    fade = renderer.render("sampler.so", [
        "--in", "Input=1", "--set", "Monitor=On", "--in", "Record=1", "--at", "100", "Record=0",
        "--at", "200", "Gate=1", "--at", "250", "Gate=0", "--length", "1000"], "Output")
    facts.claim(fade[299] == 2.0 and fade[300] != 1.0, "the playback ends at frame 300")
    frames = next(k for k in range(700) if fade[300 + k] == 1.0)
    facts.number("sampler.md", r"fades in over (\d+) samples \(([\d.]+) ms at 44\.1 kHz, ([\d.]+) ms at 48 kHz\)",
                 "%d" % frames, "%.1f" % (frames / 44.1), "%.1f" % (frames / 48.0))
    facts.number("sampler.md", r"so that the fade's (\d+) samples take (\d+) ms",
                 "%d" % frames, "%d" % round(frames / 4.0))
    held = renderer.render("sampler.so", [
        "--in", "Input=1", "--set", "Monitor=On", "--in", "Record=1", "--at", "100", "Record=0",
        "--at", "200", "Gate=1", "--length", "1000"], "Output")
    facts.number("sampler.md", r"comes through ([\d.]+) dB louder",
                 "%.2f" % (20 * math.log10(held[999])))

    # The dead band around the recorded speed: the largest step from 5 V that
    # still plays a second's take in exactly a second, found to 0.00001 V.
    inside, outside = 0.0, 0.01
    while outside - inside > 0.00001:
        step = (inside + outside) / 2
        if played_frames(renderer, 5.0 + step) == 48000:
            inside = step
        else:
            outside = step
    facts.number("sampler.md", r"Values within ([\d.]+) V of 5 V", "%.3f" % outside)
    facts.number("sampler.md", r"once it exceeds ([\d.]+) V \(about (\d+) cents\)",
                 "%.3f" % outside, "%d" % round(1200 * outside))

    # The smallest ring, from a setting of 0 or below, keeps nothing to play;
    # settings above 10000 give the ring of 10000.
    def kept_frames(ms, take):
        output = renderer.render("sampler.so", [
            "--set", "Max Sample ms=%g" % ms, "--in", "Input=1", "--in", "Record=1",
            "--at", str(take), "Record=0", "--at", str(take + 10), "Gate=1",
            "--length", str(2 * take + 100)], "Output")
        return sum(1 for y in output if y == 1.0)
    facts.claim(kept_frames(0, 100) == 0 and kept_frames(-5, 100) == 0,
                "a Max Sample ms of 0 or below keeps nothing to play")
    facts.claim(kept_frames(20000, 600000) == kept_frames(10000, 600000) == ring_frames(48000, 10000) - 3,
                "a Max Sample ms above 10000 gives the ring of 10000")

    # Below 0 V the playback slows on: -1 V plays a take of 480 frames in 64
    # times its length.
    slow = played_frames(renderer, -1.0, recorded=480, slowest=1 / 100)
    facts.number("sampler.md", r"-1 V is 1/(\d+) of the speed", "%d" % round(slow / 479.0))

    # The region figure: a ring of 250 ms asked at 48 kHz, Record high for 0.8 s.
    region = renderer.render("sampler.so", [
        "--set", "Max Sample ms=250", "--in", "Input=1", "--in", "Record=1", "--at", "0.8s",
        "Record=0", "--at", "0.9s", "Gate=1", "--length", "1.5s"], "Output")
    kept = sum(1 for y in region if y == 1.0) / 48000.0
    facts.number("sampler.md", r"the ring holds ([\d.]+) s \(250 ms asked, at 48 kHz\)", "%.2f" % kept)
    facts.number("sampler.md", r"the last ([\d.]+) s of the recording, from ([\d.]+) s to 0\.8 s",
                 "%.2f" % kept, "%.2f" % (0.8 - kept))

    # The Pitch from which a frame's move is a whole ring (the default ring at
    # 48 kHz): ovhost warns from there, not below; a whole octave there reads
    # one frame of the take over and over.
    bound = (5.0 + math.log2(ring_frames(48000, 5000))) / 10.0
    def warns(level):
        run = subprocess.run([renderer.ovhost, "render", os.path.join(renderer.modules, "sampler.so"),
                              "--rate", "48000", "--in", "Pitch=%.9g" % level, "--length", "100"],
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return "warning: Pitch" in run.stderr
    facts.claim(warns(bound) and not warns(bound - 0.001),
                "ovhost warns of a Pitch of %g and not below" % bound)
    stuck = renderer.render("sampler.so", [
        "--in", "Input=noise:0.5", "--in", "Record=1", "--at", "1000", "Record=0",
        "--in", "Pitch=%.9g" % bound, "--at", "2000", "Gate=1", "--length", "6000"], "Output")
    facts.claim(set(stuck[2000:]) == {take[0]}, "at Pitch %g the take's first frame repeats" % bound)
    facts.number("sampler.md", r"from Pitch ([\d.]+) \(([\d.]+) V\) up", "%g" % bound, "%g" % (bound * 10))


def tone_period(samples):
    """The lag in frames of the first peak of the normalised autocorrelation
    above 0.9: the period a listener hears as the tone's pitch."""
    n = len(samples) - 700
    def correlation(lag):
        a = sum(samples[i] * samples[i + lag] for i in range(n))
        b = sum(samples[i] * samples[i] for i in range(n))
        c = sum(samples[i + lag] * samples[i + lag] for i in range(n))
        return a / math.sqrt(b * c)
    values = {lag: correlation(lag) for lag in range(40, 600)}
    for lag in range(43, 597):
        if values[lag] > 0.9 and values[lag] >= max(values[lag + d] for d in range(-3, 4)):
            return lag
    sys.exit("the feedback patch plays no steady tone")


def patch_facts(renderer, facts):
    """The feedback patch's tone at three block sizes: the cable back into the
    Gate runs a block late, so the block size sets the tone's period too."""
    with open("examples/patches/feedback.json") as f:
        patch = json.load(f)
    tones = []
    for block in (256, 128, 64):
        patch["block"] = block
        patch.pop("plot", None)
        path = os.path.join(renderer.scratch, "feedback.json")
        with open(path, "w") as f:
            json.dump(patch, f)
        shutil.copy("examples/patches/phrase.wav", renderer.scratch)
        subprocess.run([renderer.ovhost, "patch", path, "--modules", renderer.modules,
                        "--output-dir", renderer.scratch, "--force"], check=True,
                       stdout=subprocess.PIPE)
        rate = 48000
        samples = read_wav(os.path.join(renderer.scratch, patch["outputs"]["sampler.Output"]))
        tones.append("%d" % round(rate / tone_period(samples[int(1.5 * rate):int(1.7 * rate)])))
    facts.number("patches.md", r"(\d+), (\d+) and (\d+) Hz at blocks of 256, 128 and 64", *tones)


def pulse_train_facts(renderer, facts):
    """A run of five NaN samples after a positive and after a negative one, in
    each mode: the first NaN arrives at zero, the others pulse as the page says."""
    up, down = 1.0022, -1.0022
    cases = (("Pos|Pos", 0.5, [up, 0, 0, 0, 0]), ("Pos|Pos", -0.5, [up, 0, 0, 0, 0]),
             ("Pos Only", 0.5, [0, up, up, up, up]), ("Pos Only", -0.5, [up, up, up, up, up]),
             ("Pos|Neg", 0.5, [down, up, up, up, up]), ("Pos|Neg", -0.5, [up, up, up, up, up]))
    for mode, before, expected in cases:
        output = renderer.render("pulse_train.so", [
            "--in", "Signal In=%g" % before, "--at", "10", "Signal In=nan", "--at", "15",
            "Signal In=0.5", "--set", "Mode=" + mode, "--length", "20"], "Pulse Train Out")
        facts.claim(all(abs(y - e) < 1e-6 for y, e in zip(output[10:15], expected)) and
                    max(map(abs, output[15:])) == 0.0,
                    "%s: five NaNs after %g pulse %s" % (mode, before, expected))


def tiny_crossings(renderer, facts):
    """Two samples whose product a float cannot hold (both about 10^-23) make no
    crossing; ten times larger, whose product is a denormal, they do."""
    def pulses(level):
        output = renderer.render("pulse_train.so", [
            "--in", "Signal In=%g" % level, "--at", "10", "Signal In=%g" % -level,
            "--length", "20"], "Pulse Train Out")
        return sum(1 for y in output if y != 0.0)
    facts.claim(pulses(1e-23) == 0 and pulses(1e-22) == 1,
                "samples of 10^-23 cross unmarked, of 10^-22 marked")


def replace_facts(page_name, page, found):
    for name, pattern, values in found:
        if name != page_name:
            continue
        match = re.search(pattern.replace(" ", r"\s+"), page)  # a sentence may wrap anywhere
        if match is None:
            sys.exit("%s: no sentence matching '%s'" % (page_name, pattern))
        pieces, at = [], match.start()
        for group, value in enumerate(values, start=1):
            pieces += [page[at:match.start(group)], value]
            at = match.end(group)
        page = page[:match.start()] + "".join(pieces) + page[at:]
    return page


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
                           ("take-lengths", take_lengths_table(renderer)),
                           ("pitch-scale", pitch_table(renderer)),
                           ("pitch-drift", pitch_drift_table(renderer))],
            "pulse-train.md": [("pins", pins_of("pulse_train")),
                               ("sleep-requests", sleep_listing(renderer))],
            "lv2.md": [("sampler-ports", ports_of("urn:orvane:module:wexlor-sampler-module")),
                       ("pulse-train-ports",
                        ports_of("urn:orvane:module:wexlor-signal-to-pulse-train"))],
            "patches.md": [],
        }
        facts = Facts()
        sampler_facts(renderer, facts)
        patch_facts(renderer, facts)
        pulse_train_facts(renderer, facts)
        tiny_crossings(renderer, facts)
    stale = []
    for page_name, parts in sections.items():
        path = os.path.join(docs, page_name)
        with open(path) as f:
            page = f.read()
        updated = page
        for name, content in parts:
            updated = replace_section(updated, name, content)
        updated = replace_facts(page_name, updated, facts.found)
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
