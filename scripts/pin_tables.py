"""The manual's pin tables, from each module's own pin table (`ovhost info --json`),
and the LV2 page's port tables, from the bundles as lv2info shows them.

The columns the pin table decides are written from it: the pin's name, its
kind, the items of a switch and the default. What only a musician's words can
say stays as the page has it, found by the pin's name: the range of a pin that
is no switch, what the pin does, and any words after the written part of the
kind or default cell ("audio in (gate)", "5 V: the recorded speed"). A new pin
gets a row of its own; until its row says what the pin does the table is
refused.
"""
import json
import os
import re
import subprocess
import sys

HEADER = ["| pin | kind | range | default | what it does |", "|---|---|---|---|---|"]


def module_pins(ovhost, library):
    info = json.loads(subprocess.run([ovhost, "info", library, "--json"], check=True,
                                     stdout=subprocess.PIPE, text=True).stdout)
    return info["pins"]


def escape(text):
    return text.replace("|", "\\|")


def cells_of(row):
    """The cells of a table row, split at the bars that are not escaped."""
    inner = row.strip()[1:-1]
    return [cell.strip() for cell in re.split(r"(?<!\\)\|", inner)]


def kind_of(pin):
    if pin["direction"] == "setting":
        return "setting"
    if pin["datatype"] == "audio":
        return "audio " + pin["direction"]
    if pin["datatype"] == "enum":
        return "switch"
    return "number " + pin["direction"]


def default_of(pin):
    """The default as a musician sets it: an audio input's in volts, as the
    host gives it, a switch's item; nothing for an output."""
    if pin["direction"] == "out" or pin["default"] is None:
        return ""
    if pin["datatype"] == "enum":
        return escape(pin["items"][int(pin["default"])])
    if pin["datatype"] == "audio":
        return "%s V" % pin["default"]
    return pin["default"]


def gloss(cell, written):
    """The words the page has after the written part of a cell."""
    return cell[len(written):] if cell.startswith(written) else ""


def pin_table(ovhost, library, page_name, section, check):
    """The table for the pins of `library`, keeping the prose of `section`."""
    kept = {}
    for row in section.splitlines():
        if row.startswith("|") and row not in HEADER:
            cells = cells_of(row)
            if len(cells) == 5:
                kept[cells[0]] = cells
    lines = list(HEADER)
    for pin in module_pins(ovhost, library):
        name = escape(pin["name"].strip())
        old = kept.get(name, [name, "", "", "", ""])
        kind, default = kind_of(pin), default_of(pin)
        if pin["datatype"] == "enum":
            value_range = ", ".join(escape(item) for item in pin["items"])
        else:
            value_range = old[2]
        if not old[4]:
            # Written in an empty row; the check refuses it until the row says.
            message = "%s: the pin table has no words for what pin \"%s\" does" % (page_name, name)
            if check:
                sys.exit(message + ": write them in its row (scripts/figures.sh adds the row)")
            print(message + ": its row is added, write them there", file=sys.stderr)
        lines.append("| %s | %s%s | %s | %s%s | %s |" % (
            name, kind, gloss(old[1], kind), value_range, default, gloss(old[3], default), old[4]))
    return "\n".join(re.sub(r"\|  (?=\|)", "| ", line) for line in lines)


LV2_HEADER = ["| port | symbol | kind | range | default |", "|---|---|---|---|---|"]


def lv2_ports(lv2_dir, uri):
    """The ports of plug-in `uri` as lv2info shows them from the bundles in `lv2_dir`."""
    if not os.path.isdir(lv2_dir):
        sys.exit("no LV2 bundles in %s: the LV2 page's tables need a build with the bridge" % lv2_dir)
    text = subprocess.run(["lv2info", uri], check=True, stdout=subprocess.PIPE, text=True,
                          env={"LV2_PATH": lv2_dir, "PATH": "/usr/bin:/bin"}).stdout
    ports, port, field = [], None, None
    for line in text.splitlines():
        if re.fullmatch(r"\tPort \d+:", line):
            port = {"types": [], "properties": [], "points": []}
            ports.append(port)
            continue
        if port is None or not line.startswith("\t\t"):
            continue
        match = re.match(r"\t\t(\w[\w ]*):\s*(.*)", line)
        if match:
            field, value = match.group(1), match.group(2)
        else:
            value = line.strip()
        if field == "Type":
            port["types"].append(value.rsplit("#", 1)[-1])
        elif field == "Properties":
            port["properties"].append(value.rsplit("#", 1)[-1])
        elif field == "Scale Points" and value:
            number, label = value.split(" = ", 1)
            port["points"].append((float(number), json.loads(label)))
        elif field in ("Symbol", "Name", "Minimum", "Maximum", "Default"):
            port[field.lower()] = value
    return ports


def lv2_cells(port):
    """The kind, range and default lv2info tells of a port (the kind of an
    atom port and the range of an audio input are the page's own words, None
    here)."""
    direction = "in" if "InputPort" in port["types"] else "out"
    if "AudioPort" in port["types"]:
        if direction == "out":
            return "audio out", "", ""
        return ("audio in, " + ("side chain" if "isSideChain" in port["properties"]
                                else "the track's")), None, ""
    if "AtomPort" in port["types"]:
        # What an atom port carries (MIDI, the host's messages) lv2info does
        # not say: the page's words stand, "events in" or "out" where it has none.
        return None, "", ""
    default = float(port["default"])
    if "toggled" in port["properties"]:
        return "switch", "Off, On", "On" if default else "Off"
    if "enumeration" in port["properties"]:
        points = sorted(port["points"])
        labels = dict(points)
        return ("choice", ", ".join(escape(label) for _, label in points),
                escape(labels.get(default, "%g" % default)))
    value_range = ("%g to %g" % (float(port["minimum"]), float(port["maximum"]))
                   if "minimum" in port else "")
    return "number", value_range, "%g" % default


def lv2_port_table(lv2_dir, uri, section):
    """The port table of plug-in `uri`, keeping the prose of `section`: the
    words after the written part of the kind, and an audio input's range."""
    kept = {}
    for row in section.splitlines():
        if row.startswith("|") and row not in LV2_HEADER:
            cells = cells_of(row)
            if len(cells) == 5:
                kept[cells[0]] = cells
    lines = list(LV2_HEADER)
    for port in lv2_ports(lv2_dir, uri):
        name = escape(port["name"])
        old = kept.get(name, [name, "", "", "", ""])
        kind, value_range, default = lv2_cells(port)
        if kind is None:
            kind = old[2] or "events " + ("in" if "InputPort" in port["types"] else "out")
        if value_range is None:
            value_range = old[3]
        lines.append("| %s | `%s` | %s%s | %s | %s |" % (
            name, port["symbol"], kind, gloss(old[2], kind), value_range, default))
    return "\n".join(re.sub(r"\|  (?=\|)", "| ", line) for line in lines)
