#!/usr/bin/env bash
# Shows that the LV2 bridge leaves the module libraries alone: builds the
# libraries twice in one build folder, with the bridge off and on, and
# compares them byte for byte, and each bundle's copy with the library.
# Two native builds of the libraries and the bridge alone, a few seconds;
# scripts/test.sh runs it after the native workflow.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/lv2-identity
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
for bridge in OFF ON; do
  rm -rf "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_TESTS=OFF \
    -DOV_BUILD_TOOLS=OFF -DOV_BUILD_BENCHMARKS=OFF -DOV_BUILD_LV2=$bridge >/dev/null
  cmake --build "$build" >/dev/null
  mkdir -p "$copies/$bridge"
  cp "$build"/modules/*.so "$copies/$bridge/"
done
for module in pulse_train sampler; do
  cmp "$copies/OFF/$module.so" "$copies/ON/$module.so"
  cmp "$copies/ON/$module.so" "$build/lv2/$module.lv2/$module.so"
  echo "$module.so: $(sha256sum <"$copies/ON/$module.so" | cut -c1-16)... the same with and without the bridge, and in $module.lv2"
done
rm -rf "$build"
