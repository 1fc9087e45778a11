#!/usr/bin/env bash
# The main job: builds the two module libraries and the ovhost tool, then
# renders a demo through both modules on built-in signals into demo-output/:
# a sine through every pulse-train mode, and a recorded phrase played
# forwards, reversed, looped and pitched through the sampler; then the two
# modules patched together (examples/patches/): the pulse train's triggers
# playing the sampler's take. Each render writes a WAV file (32-bit float)
# and a plot, and prints its summary.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --preset linux-x86_64 >/dev/null
cmake --build --preset linux-x86_64 --target ovhost pulse_train sampler

ovhost=build/linux-x86_64/bin/ovhost
modules=build/linux-x86_64/modules
out=demo-output
mkdir -p "$out"

render() {  # name, library, ovhost render arguments...
  local name=$1 library=$2
  shift 2
  echo
  echo "== $name"
  "$ovhost" render "$library" "$@" --out "Output=$out/$name.wav" --plot "$out/$name.png"
}

"$ovhost" info "$modules/pulse_train.so"
"$ovhost" info "$modules/sampler.so"

# 30 ms of a 150 Hz sine: nine zero crossings, each marked by a one-sample pulse.
for mode in "Pos|Pos:pos-pos" "Pos Only:pos-only" "Pos|Neg:pos-neg"; do
  echo
  echo "== pulse-train-${mode#*:}"
  "$ovhost" render "$modules/pulse_train.so" --in "Signal In=sine:150:0.8" --set "Mode=${mode%%:*}" \
    --length 0.03s --out "Pulse Train Out=$out/pulse-train-${mode#*:}.wav" \
    --plot "$out/pulse-train-${mode#*:}.png"
done

# The phrase: a rising sweep, recorded for half a second; Gate rises at 0.6 s.
phrase=(--in "Input=sweep:200:2000:0.8" --in "Record=1" --at 0.5s "Record=0" --at 0.6s "Gate=1" --length 1.8s)
render sampler-forwards "$modules/sampler.so" "${phrase[@]}"
render sampler-reversed "$modules/sampler.so" "${phrase[@]}" --set Direction=Reverse
render sampler-looped "$modules/sampler.so" "${phrase[@]}" --set Loop=On
render sampler-pitched "$modules/sampler.so" "${phrase[@]}" --set Loop=On --in "Pitch=0.6"

# The two modules patched: an LFO's crossings retrigger a recorded phrase (a
# stutter), and a drum pattern's crossings play the take on the beat.
for patch in stutter beat-follower; do
  echo
  echo "== patch $patch"
  "$ovhost" patch "examples/patches/$patch.json" --output-dir "$out" --force
done

echo
echo "demo files in $out/:"
ls "$out"
