#!/usr/bin/env bash
# Shows that the release can be rebuilt bit for bit: after scripts/release.sh
# has made dist/ here, clones this commit into another folder, builds there
# what the release needs (the five presets' libraries and SDK parts, ovhost
# and the LV2 bundles; no tests, no benchmarks), at a later time, under another umask
# and time zone, makes the release there and compares the two SHA256SUMS.
# Any difference fails, shown file by file with diffoscope.
#
# usage: scripts/check-reproducible.sh   (after scripts/release.sh; a clean checkout)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-reproducible: $*" >&2; exit 1; }
[[ -f dist/SHA256SUMS ]] || fail "dist/SHA256SUMS is missing: run scripts/release.sh first"
git diff --quiet HEAD -- || fail "the checkout has changes the clone would not: commit them first"

work=$(mktemp -d "${TMPDIR:-/tmp}/ov-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
other=$work/elsewhere/ov-modules-rebuilt
git clone -q --no-local --no-checkout "$PWD" "$other"
git -C "$other" checkout -q --detach "$(git rev-parse HEAD)"

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
presets=(linux-x86_64 linux-i686 windows-i686 linux-aarch64 wasm32)
# The presets side by side, sharing the processors; on a machine with fewer
# processors than presets, one after another, each with all of them.
at_once=$(( jobs < ${#presets[@]} ? 1 : ${#presets[@]} ))
per_preset=$(( jobs / at_once ))
build() {  # preset
  cmake --preset "$1" -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCHMARKS=OFF >"$work/$1.log" 2>&1 &&
    cmake --build --preset "$1" --parallel "$per_preset" >>"$work/$1.log" 2>&1 ||
    { cat "$work/$1.log" >&2; return 1; }
}
(
  cd "$other"
  umask 077
  export TZ=Pacific/Kiritimati
  status=0
  for ((first = 0; first < ${#presets[@]}; first += at_once)); do
    pids=()
    for preset in "${presets[@]:first:at_once}"; do
      build "$preset" & pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  done
  ((status == 0)) || exit 1
  scripts/release.sh --reuse-builds >"$work/release.log" 2>&1 || { cat "$work/release.log" >&2; exit 1; }
) || fail "the release could not be made in $other"

if cmp -s dist/SHA256SUMS "$other/dist/SHA256SUMS"; then
  echo "check-reproducible: the release made again in another folder, later, is the same:"
  cat dist/SHA256SUMS
  exit 0
fi
diff -u dist/SHA256SUMS "$other/dist/SHA256SUMS" >&2 || true
while read -r _ file; do
  cmp -s "dist/$file" "$other/dist/$file" && continue
  echo "== diffoscope dist/$file (here) and the rebuild's" >&2
  diffoscope --text - --max-report-size 200000 "dist/$file" "$other/dist/$file" >&2 || true
done <dist/SHA256SUMS
fail "the rebuilt release differs from dist/ (above)"
