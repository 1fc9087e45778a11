#!/usr/bin/env bash
# Whether a PNG is a screenshot of a drawn window: the expected size, and the
# many colours of a drawn page or window (an empty screen or a blank page has
# one or two).
#
#   scripts/check-screenshot.sh PNG LABEL WIDTH HEIGHT
#
# Exit 0 with a line saying what was found; otherwise 1 with the reason.
# Needs netpbm (pngtopnm, ppmtoppm) and python3.
set -euo pipefail
[[ $# == 4 ]] || { echo "usage: $0 PNG LABEL WIDTH HEIGHT" >&2; exit 2; }
png=$1 label=$2 width=$3 height=$4
ppm=$(mktemp)
trap 'rm -f "$ppm"' EXIT
# ppmtoppm: grey pictures as colour ones too.
{ pngtopnm "$png" | ppmtoppm; } 2> /dev/null > "$ppm" || { echo "$label is not a PNG" >&2; exit 1; }
python3 - "$ppm" "$width" "$height" "$label" <<'PY'
import sys
path, width, height, name = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
data = open(path, "rb").read()
fields, pos = [], 0
while len(fields) < 4:  # P6, width, height, maxval, each after white space
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pixels = data[pos + 1:]
if (int(fields[1]), int(fields[2])) != (width, height):
    sys.exit(f"{name}: {fields[1].decode()}x{fields[2].decode()}, not {width}x{height}")
colours = {pixels[i:i + 3] for i in range(0, len(pixels), 3 * 7)}
if len(colours) < 64:
    sys.exit(f"{name}: only {len(colours)} colours, a blank screen")
print(f"  {name}: {width}x{height}, {len(colours)} colours in every seventh pixel")
PY
