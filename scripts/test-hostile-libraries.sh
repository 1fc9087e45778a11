#!/usr/bin/env bash
# Libraries that attack their host, of the 32-bit targets, of linux-aarch64
# and of wasm32, through the native ovhost and their companions (under wine,
# under qemu-user, under node): each fault (an exit, a fault or a spin in main,
# in a constructor or in Process; a record that is no record; a claim of
# 4 GiB; a file cut short or of a foreign processor) fails with its name, the
# call it was in and a non-zero status, in bounded time, leaving no process of
# its run; and Ctrl-C, a termination request, a hang-up or ovhost's own death
# ends ovhost and its companion within a second while the module spins. The
# native build's run of the same table is one of its tests.
# Needs the five presets built; scripts/test.sh runs it after their
# workflows. About four minutes, most of it under wine and qemu (wasm32's
# table takes about 40 s).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tests=$root/build/linux-x86_64/tests/ov_ovhost_hostile_tests
[[ -x $tests ]] || { echo "missing $tests: build the linux-x86_64 preset first" >&2; exit 1; }
failures=0
for kind in linux-i686 windows-i686 linux-aarch64 wasm32; do
  suffix=so
  [[ $kind == windows-i686 ]] && suffix=dll
  [[ $kind == wasm32 ]] && suffix=wasm
  folder=$root/build/$kind/tests/hostile_module
  sampler=$root/build/$kind/modules/sampler.$suffix
  for file in "$sampler" "$folder/ov_hostile_SpinInProcess.$suffix"; do
    [[ -f $file ]] || { echo "missing $file: build the $kind preset first" >&2; exit 1; }
  done
  # The wine prefix of the windows-i686 build, which its tests have set up;
  # no wine server is kept running, so each run's own is seen to end.
  status=0
  OV_HOSTILE_KIND=$kind OV_HOSTILE_DIR=$folder OV_HOSTILE_SAMPLER=$sampler \
    WINEPREFIX=$root/build/windows-i686/wine WINEDEBUG=-all \
    timeout 900 "$tests" --gtest_brief=1 >"$root/build/$kind/hostile-libraries.log" 2>&1 || status=$?
  if ((status == 0)); then
    echo "hostile libraries, $kind: $(grep -E '^\[  PASSED' "$root/build/$kind/hostile-libraries.log")"
  else
    failures=$((failures + 1))
    echo "hostile libraries, $kind: FAILED (exit status $status)" >&2
    tail -40 "$root/build/$kind/hostile-libraries.log" >&2
  fi
done
((failures == 0)) || exit 1
echo "hostile libraries: every attack failed with its name on the other four targets"
