#!/usr/bin/env bash
# The manual's figures and measured tables, rendered through the built
# modules by ovhost: docs/modules/figures/*.png and the generated tables of
# docs/modules/*.md. With --check nothing is written: the committed figures
# and tables must be what the built modules give now (CI runs this).
#
# usage: scripts/figures.sh [--check] [BUILD_DIR]   (default build/linux-x86_64)
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ ${1-} == --check ]]; then check=1; shift; fi
build=${1:-build/linux-x86_64}
ovhost=$build/bin/ovhost
modules=$build/modules
docs=docs/modules
[[ -x $ovhost ]] || { echo "no $ovhost: build the native preset first" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/figures"

# The plots' lettering from one font only, so that a figure's bytes depend on
# the modules and not on the fonts a machine happens to have.
cat >"$scratch/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$scratch/font-cache</cachedir>
  <selectfont><acceptfont><glob>/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf</glob></acceptfont>
  <rejectfont><glob>*</glob></rejectfont></selectfont>
</fontconfig>
CONF
export FONTCONFIG_FILE=$scratch/fonts.conf

figure() {  # name, library, ovhost render arguments...
  local name=$1 library=$2
  shift 2
  "$ovhost" render "$modules/$library" "$@" --plot "$scratch/figures/$name.png" >/dev/null
}

# --- Sampler ---------------------------------------------------------------
# A slow rising chirp, recorded for half a second; Gate rises at 0.6 s.
phrase=(--in "Input=sweep:3:12:0.8" --in "Record=1" --at 0.5s "Record=0" --at 0.6s "Gate=1")
figure sampler-one-shot sampler.so "${phrase[@]}" --length 1.5s
figure sampler-loop sampler.so "${phrase[@]}" --set Loop=On --length 2s
figure sampler-reverse sampler.so "${phrase[@]}" --set Direction=Reverse --length 1.5s
# Gate falls and rises again while the loop plays: each rise starts it over.
figure sampler-retrigger sampler.so "${phrase[@]}" --set Loop=On \
  --at 0.7s Gate=0 --at 0.95s Gate=1 --at 1.05s Gate=0 --at 1.35s Gate=1 --length 2s
# Pitch steps: the recorded speed, an octave up, an octave down.
figure sampler-pitch sampler.so "${phrase[@]}" --set Loop=On \
  --at 1.1s Pitch=0.6 --at 1.6s Pitch=0.4 --length 2.6s
# A ring of 0.34 s (250 ms asked at 48 kHz) and a recording of 0.8 s: the newest part is kept.
figure sampler-region sampler.so --set "Max Sample ms=250" \
  --in "Input=sweep:3:12:0.8" --in "Record=1" --at 0.8s "Record=0" --at 0.9s "Gate=1" --length 1.5s
# A square wave of four frames up and four down, 40 frames of it recorded and
# played at 1/32 of its speed: from one recorded frame to the next the output
# moves in a straight line.
square=(--in "Input=0.8")
for ((frame = 4; frame < 40; frame += 4)); do
  if (((frame / 4) % 2)); then square+=(--at "$frame" "Input=-0.8"); else square+=(--at "$frame" "Input=0.8"); fi
done
figure sampler-interpolation sampler.so --rate 2000 "${square[@]}" --at 40 "Input=0" \
  --in "Record=1" --at 40 "Record=0" --at 60 "Gate=1" --in "Pitch=0" --length 1500
# Monitor On, at 4 kHz so that the 202 frames of the fade back are 50 ms.
figure sampler-monitor sampler.so --rate 4000 --set Monitor=On --in "Input=sine:20:0.5" \
  --in "Record=1" --at 0.2s "Record=0" --at 0.3s "Gate=1" --length 0.8s

# --- Signal to Pulse Train -------------------------------------------------
for mode in "Pos|Pos:pos-pos" "Pos Only:pos-only" "Pos|Neg:pos-neg"; do
  figure "pulse-train-${mode#*:}" pulse_train.so --in "Signal In=sine:150:0.8" \
    --set "Mode=${mode%%:*}" --length 0.03s
done
# Steps every 2 ms: down to zero and up again, across zero, to NaN and on,
# to zero and staying there.
crossings=(--in "Signal In=0.5" --at 0.002s "Signal In=0" --at 0.004s "Signal In=0.5"
           --at 0.006s "Signal In=-0.5" --at 0.008s "Signal In=0.5" --at 0.010s "Signal In=nan"
           --at 0.012s "Signal In=-0.5" --at 0.014s "Signal In=0" --length 0.02s --rate 96000)
for mode in "Pos|Pos:pos-pos" "Pos Only:pos-only" "Pos|Neg:pos-neg"; do
  figure "pulse-train-crossings-${mode#*:}" pulse_train.so "${crossings[@]}" --set "Mode=${mode%%:*}"
done

# --- Patches ---------------------------------------------------------------
# Each example patch's own plot, as ovhost patch draws it.
mkdir -p "$scratch/patches"
for patch in examples/patches/*.json; do
  name=$(basename "$patch" .json)
  plot=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("plot", ""))' "$patch")
  [[ -n $plot ]] || continue
  "$ovhost" patch "$patch" --modules "$modules" --output-dir "$scratch/patches" >/dev/null
  mv "$scratch/patches/$plot" "$scratch/figures/patch-$name.png"
done

if ((check)); then
  status=0
  for f in "$scratch"/figures/*.png; do
    cmp -s "$f" "$docs/figures/${f##*/}" ||
      { echo "figure ${f##*/} differs from the built modules" >&2; status=1; }
  done
  for f in "$docs"/figures/*.png; do
    [[ -e $scratch/figures/${f##*/} ]] || { echo "figure ${f##*/} is rendered by nobody" >&2; status=1; }
  done
  python3 scripts/manual_tables.py "$ovhost" "$modules" "$docs" --check || status=1
  ((status == 0)) || { echo "run scripts/figures.sh and commit the result" >&2; exit 1; }
  echo "figures and tables: $(ls "$scratch"/figures | wc -l) figures identical to the built modules'"
else
  mkdir -p "$docs/figures"
  rm -f "$docs"/figures/*.png
  cp "$scratch"/figures/*.png "$docs/figures/"
  python3 scripts/manual_tables.py "$ovhost" "$modules" "$docs"
  echo "wrote $(ls "$docs"/figures | wc -l) figures into $docs/figures and the tables of $docs"
fi
