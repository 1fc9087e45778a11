#!/usr/bin/env bash
# The modules on every processor, the same bits everywhere: builds and tests
# the linux-aarch64 preset (its suites under qemu-user) and the wasm32 one
# (its libraries under node), checks the Sampler's rate against the C
# library's pow for every float pitch, then plays the same host sessions
# (tests/cross_target/sessions.txt) through the libraries of all five
# targets and compares what they gave; so too the frames the Sampler's LV2
# bundles of the three Linux targets play from the same sound files. Takes
# the linux-x86_64, linux-i686 and windows-i686 build trees as
# scripts/test.sh leaves them.
set -euo pipefail
cd "$(dirname "$0")/.."
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

cmake --workflow --preset linux-aarch64
cmake --workflow --preset wasm32

for preset in linux-x86_64 linux-i686 windows-i686; do
  if [[ ! -d build/$preset/modules ]]; then
    echo "test-cross-target: build the $preset preset first" >&2
    exit 2
  fi
  cmake --build --preset "$preset" --target ov_session_player
done

cmake --build --preset linux-x86_64 --target ov_power_of_two_check
echo "The Sampler's rate against pow, for every float pitch:"
build/linux-x86_64/tests/ov_power_of_two_check ${OV_CHECK_THREADS:-}  # threads: all the processors by default

sessions=tests/cross_target/sessions.txt
renders=build/cross-target
rm -rf "$renders"
mkdir -p "$renders"/{linux-x86_64,linux-i686,windows-i686,linux-aarch64,wasm32}
build/linux-x86_64/tests/ov_session_player "$sessions" build/linux-x86_64/modules "$renders/linux-x86_64"
build/linux-i686/tests/ov_session_player "$sessions" build/linux-i686/modules "$renders/linux-i686"
# Relative paths, which wine's C library takes as they are; the wine server
# of the windows-i686 build's prefix ends with this script.
source scripts/processes.sh
private_wine_server "$PWD/build/windows-i686/wine"
env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  wine build/windows-i686/tests/ov_session_player.exe "$sessions" build/windows-i686/modules \
  "$renders/windows-i686"
qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
  build/linux-aarch64/tests/ov_session_player "$sessions" \
  build/linux-aarch64/modules "$renders/linux-aarch64"
node tests/cross_target/play_sessions.mjs "$sessions" build/wasm32/modules "$renders/wasm32"

node tests/cross_target/compare_renders.mjs linux-x86_64="$renders/linux-x86_64" \
  linux-i686="$renders/linux-i686" windows-i686="$renders/windows-i686" \
  linux-aarch64="$renders/linux-aarch64" wasm32="$renders/wasm32"

# The Sampler's LV2 bundle of each Linux target loading the same sound files
# (its sound file tests, which write the frames played): the same frames on
# all three. The Ogg Vorbis file is left out, as libvorbis codes in floating
# point and Debian's builds of it for the three architectures round
# differently; libsndfile's WAV and FLAC and libsamplerate's conversion give
# the same bits everywhere.
echo "The Sampler's bundles playing sound files:"
played=$renders/sound-files
sound_file_tests=(--gtest_filter='Files/SoundFileLoad.*' --gtest_brief=1)
for preset in linux-x86_64 linux-i686 linux-aarch64; do
  mkdir -p "$played/$preset"
  [[ $preset == linux-aarch64 ]] || cmake --build --preset "$preset" --target ov_lv2_bridge_tests
done
OV_SOUND_FILE_PLAYED=$PWD/$played/linux-x86_64 build/linux-x86_64/tests/ov_lv2_bridge_tests "${sound_file_tests[@]}"
OV_SOUND_FILE_PLAYED=$PWD/$played/linux-i686 build/linux-i686/tests/ov_lv2_bridge_tests "${sound_file_tests[@]}"
OV_SOUND_FILE_PLAYED=$PWD/$played/linux-aarch64 qemu-aarch64 -L /usr/aarch64-linux-gnu \
  -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib build/linux-aarch64/tests/ov_lv2_bridge_tests \
  "${sound_file_tests[@]}"
compared=0
for file in "$played"/linux-x86_64/*.f32; do
  name=${file##*/}
  [[ $name == ogg_* ]] && continue
  for preset in linux-i686 linux-aarch64; do
    cmp "$file" "$played/$preset/$name" ||
      { echo "test-cross-target: $preset's Sampler bundle plays $name otherwise than linux-x86_64's" >&2; exit 1; }
  done
  echo "  ${name%.f32}: the same frames on linux-x86_64, linux-i686 and linux-aarch64"
  compared=$((compared + 1))
done
((compared >= 4)) || { echo "test-cross-target: only $compared sound files played" >&2; exit 1; }

# The wasm32 libraries through ovhost, as an author validates and renders
# them: its node companion renders every session of tests/companions/sessions
# and every example patch to the same files, byte for byte, as the native
# libraries in theirs, and describes and validates each module alike; the
# installed companion is found by the installed ovhost.
root=$PWD
ovhost=$root/build/linux-x86_64/bin/ovhost
work=$(mktemp -d)
at_exit rm -rf "$work"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
declare -A library=([linux-x86_64]=build/linux-x86_64/modules [wasm32]=build/wasm32/modules)
declare -A suffix=([linux-x86_64]=so [wasm32]=wasm)
"$ovhost" render "build/linux-x86_64/modules/sampler.so" --rate 44100 --length 1.5s \
  --in "Input=sweep:50:5000:0.9" --set Monitor=On --out "Output=$work/input.wav" >/dev/null
cp tests/companions/events.txt "$work/"
sessions=0
while IFS='|' read -r name module arguments; do
  [[ -z $name || $name == \#* ]] && continue
  sessions=$((sessions + 1))
  eval "args=($arguments)"
  for kind in linux-x86_64 wasm32; do
    mkdir -p "$work/$kind"
    (cd "$work/$kind" && "$ovhost" render "$root/${library[$kind]}/$module.${suffix[$kind]}" \
      "${args[@]}" --verbose >"$name.summary") || fail "render $name through the $kind library"
    # The processing time is the one line that may differ; the host
    # requests, counted in the summary, may not.
    sed -i 's/: [0-9.]* s processing, .*$//' "$work/$kind/$name.summary"
  done
  for file in "$work/linux-x86_64/$name".*; do
    cmp -s "$file" "$work/wasm32/$(basename "$file")" ||
      fail "$name: wasm32's $(basename "$file") differs from linux-x86_64's"
  done
done <tests/companions/sessions
mkdir -p "$work/patch-native" "$work/patch-wasm32"
for patch in examples/patches/*.json; do
  "$ovhost" patch "$patch" --output-dir "$work/patch-native" --force >/dev/null ||
    fail "patch $patch with the native libraries"
  "$ovhost" patch "$patch" --modules build/wasm32/modules --output-dir "$work/patch-wasm32" --force \
    >"$work/patch.out" || fail "patch $patch with the wasm32 libraries"
  grep -q 'wasm32/modules/.*\.wasm' "$work/patch.out" || fail "patch $patch did not name the .wasm libraries it read"
done
for file in "$work"/patch-native/*; do
  cmp -s "$file" "$work/patch-wasm32/$(basename "$file")" ||
    fail "patch: wasm32's $(basename "$file") differs from linux-x86_64's"
done
# The faulty test module fails the same checks: its NaN crash (told as an
# exit on wasm32, whose abort() is an exit(1)) and its heap calls in Process,
# which the wasm32 companion counts in the library's own malloc and free.
for module in pulse_train sampler ov_broken_module; do
  for kind in linux-x86_64 wasm32; do
    file=${library[$kind]}/$module.${suffix[$kind]}
    [[ $module == ov_broken_module ]] && file=build/$kind/tests/broken_module/$module.${suffix[$kind]}
    "$ovhost" info --json "$file" | sed 's/"library":"[^"]*"//' >"$work/$module.$kind.info"
    status=0
    "$ovhost" validate "$file" --seed 7 --no-timing >"$work/$module.$kind.validate" || status=$?
    expected=0
    [[ $module == ov_broken_module ]] && expected=1
    [[ $status == "$expected" ]] || fail "validate $module ($kind) exited with $status, not $expected"
    sed -n 's/^\(PASS\|FAIL\|SKIP\)  \([^:]*\):.*/\1 \2/p; /passed, .* failed$/p' \
      "$work/$module.$kind.validate" >"$work/$module.$kind.results"
  done
  cmp -s "$work/$module.linux-x86_64.info" "$work/$module.wasm32.info" || fail "info of $module: wasm32's differs"
  cmp -s "$work/$module.linux-x86_64.results" "$work/$module.wasm32.results" ||
    fail "validate of $module: wasm32's results differ: $(diff "$work/$module.linux-x86_64.results" "$work/$module.wasm32.results" | tr '\n' ' ')"
done
prefix=$work/prefix
cmake --install build/linux-x86_64 --prefix "$prefix" --component companion >/dev/null
cmake --install build/wasm32 --prefix "$prefix" --component companion >/dev/null
mkdir -p "$prefix/bin" && cp "$ovhost" "$prefix/bin/ovhost"
"$prefix/bin/ovhost" info build/wasm32/modules/pulse_train.wasm >/dev/null ||
  fail "the installed ovhost with the installed wasm32 companion ($(ls "$prefix/lib/ovhost/wasm32" | tr '\n' ' '))"
refused() {  # what, expected text, command...
  local what=$1 text=$2 status=0
  shift 2
  "$@" >/dev/null 2>"$work/refused.err" || status=$?
  [[ $status == 2 ]] && grep -qF -- "$text" "$work/refused.err" ||
    fail "$what: status $status, $(cat "$work/refused.err")"
}
refused "without node" "there is no 'node' on the PATH" \
  env PATH=/nonexistent "$ovhost" info build/wasm32/modules/pulse_train.wasm
mkdir -p "$work/lone/bin" && cp "$ovhost" "$work/lone/bin/ovhost"
refused "without the companion" "no wasm32 companion to run the library in" \
  "$work/lone/bin/ovhost" validate build/wasm32/modules/pulse_train.wasm
head -c 20000 build/wasm32/modules/sampler.wasm >"$work/cut.wasm"
refused "a library cut short" "(WebAssembly (wasm32)) is refused: it is cut short: its section" \
  "$ovhost" info "$work/cut.wasm"
if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "wasm32 through ovhost: $sessions sessions and $(ls examples/patches/*.json | wc -l) patches byte for byte as linux-x86_64's; info and validate alike, the faulty module failing the same checks; found installed; no node, no companion and a cut file refused"
