#!/usr/bin/env python3
"""The ports an LV2 host must find in a bundle, from the module's own pin table
(`ovhost info --json` of the library) and what the bundle declares beside it
(its declarations.txt), by the rules a bundle keeps:

- every pin is one port, in pin order, under its name without the leading and
  trailing spaces; its symbol is the name's letters and digits in lower case,
  each run of other characters one "_";
- the first audio input is the track's, every later one a side chain;
- a switch pin (items "Off" and "On") is a toggled integer, any other enum an
  enumeration with its items as scale points; a Float pin a number, with the
  declared range and, if declared expensive, not automated;
- after the pins: a knob for each audio input whose default is no silence
  (ranged as declared for that pin), a switch for each declared one, and a
  MIDI input when the bundle maps MIDI to a pin (the "Control" input when it
  has a sound file but no MIDI), and a notify output for a sound file.

One line per port, as check_lv2_bundles.sh reads lv2info:
index|symbol|name|kind|minimum|maximum|default|properties|scale points
usage: expected_ports.py OVHOST LIBRARY DECLARATIONS_FILE
"""
import json
import re
import subprocess
import sys


def symbol_of(name):
    words = re.findall(r"[A-Za-z0-9]+", name)
    symbol = "_".join(words).lower() or "pin"
    return "pin_" + symbol if symbol[0].isdigit() else symbol


def declarations_of(path):
    """The declared options: each "--name" with the values that follow it."""
    declared = {}
    option = None
    with open(path) as f:
        for word in f.read().splitlines():
            if word.startswith("--"):
                option = word[2:]
                declared.setdefault(option, []).append([])
            elif option is not None:
                declared[option][-1].append(word)
    return declared


def number(value):
    return "%f" % float(value)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    ovhost, library, declarations = sys.argv[1:]
    info = json.loads(subprocess.run([ovhost, "info", library, "--json"], check=True,
                                     stdout=subprocess.PIPE, text=True).stdout)
    declared = declarations_of(declarations)
    ranges = {}
    for (value,) in declared.get("range", []):
        pin, bounds = value.rsplit("=", 1)
        ranges[pin] = [number(bound) for bound in bounds.split(":")]
    expensive = {pin for (pin,) in declared.get("expensive", [])}

    ports, symbols = [], set()

    def add(name, kind, minimum="", maximum="", default="", properties=(), points=()):
        symbol = base = symbol_of(name)
        n = 2
        while symbol in symbols:
            symbol, n = "%s_%d" % (base, n), n + 1
        symbols.add(symbol)
        ports.append("|".join([str(len(ports)), symbol, name, kind, minimum, maximum, default,
                               ",".join(sorted(properties)), ";".join(points)]))

    main_input = True
    knobs = []
    for pin in info["pins"]:
        name = pin["name"].strip()
        if pin["datatype"] == "audio" and pin["direction"] == "out":
            add(name, "audio-out")
        elif pin["datatype"] == "audio":
            add(name, "audio-in", properties=() if main_input else ("isSideChain",))
            main_input = False
            if float(pin["default"] or 0) != 0:
                knobs.append((name, pin["default"]))
        elif pin["datatype"] == "enum":
            items = pin["items"]
            last, default = number(len(items) - 1), number(pin["default"])
            if items == ["Off", "On"]:
                add(name, "control-in", number(0), last, default, ("integer", "toggled"))
            else:
                add(name, "control-in", number(0), last, default, ("enumeration", "integer"),
                    ['%d = %s' % (k, json.dumps(item)) for k, item in enumerate(items)])
        elif pin["datatype"] == "bool":
            add(name, "control-in", number(0), number(1),
                number(1 if float(pin["default"] or 0) else 0), ("toggled",))
        else:
            minimum, maximum = ranges.get(pin["name"], ["", ""])
            add(name, "control-in", minimum, maximum, number(pin["default"] or 0),
                ("expensive", "notAutomatic") if pin["name"] in expensive else ())
    for name, default in knobs:
        minimum, maximum = ranges.get(name, ["", ""])
        add(name + " knob", "control-in", minimum, maximum, number(default))
    for (pin,) in declared.get("switch", []):
        add(pin.strip() + " switch", "control-in", number(0), number(1), number(0), ("toggled",))
    midi = any(option in declared for option in ("midi-gate", "midi-pitch", "midi-record"))
    sound_file = "take" in declared and "sound-file" in declared
    if midi or sound_file:
        add("MIDI In" if midi else "Control", "atom-in", properties=("connectionOptional",))
    if sound_file:
        add("Notify", "atom-out", properties=("connectionOptional",))
    print("\n".join(ports))


if __name__ == "__main__":
    main()
