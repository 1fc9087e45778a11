#!/usr/bin/env bash
# The modules on every processor, the same bits everywhere: builds and tests
# the linux-aarch64 preset (its suites under qemu-user) and the wasm32 one
# (its libraries under node), checks the Sampler's rate against the C
# library's pow for every float pitch, then plays the same host sessions
# (tests/cross_target/sessions.txt) through the libraries of all five
# targets and compares what they gave. Takes the linux-x86_64, linux-i686
# and windows-i686 build trees as scripts/test.sh leaves them.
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
qemu-aarch64 -L /usr/aarch64-linux-gnu build/linux-aarch64/tests/ov_session_player "$sessions" \
  build/linux-aarch64/modules "$renders/linux-aarch64"
node tests/cross_target/play_sessions.mjs "$sessions" build/wasm32/modules "$renders/wasm32"

node tests/cross_target/compare_renders.mjs linux-x86_64="$renders/linux-x86_64" \
  linux-i686="$renders/linux-i686" windows-i686="$renders/windows-i686" \
  linux-aarch64="$renders/linux-aarch64" wasm32="$renders/wasm32"
