#!/usr/bin/env bash
# How often validate's timed check (the cost of denormal input) fails a sound
# library when the machine is busy: N validates of each shipped library (200
# by default), as many at once as there are processors, beside as many busy
# loops, so every processor has two things to run. A false failure is any
# FAIL of "denormal input costs at most 4x" on the shipped libraries; the test
# module that is ten times slower on denormals must fail it every time.
#
#   bench/denormal-check-under-load.sh [N]
#
# Needs the linux-x86_64 build. Prints the counts; exit 1 on a false failure
# or a missed slow module. Minutes: not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
build=build/linux-x86_64
ovhost=$build/bin/ovhost
slow=$build/tests/hostile_module/ov_hostile_SlowOnDenormals.so
for file in "$ovhost" "$build/modules/sampler.so" "$build/modules/pulse_train.so" "$slow"; do
  [[ -f $file ]] || { echo "missing $file: build the linux-x86_64 preset first" >&2; exit 1; }
done
jobs=$(nproc)
work=$(mktemp -d)
busy=()
stop() {
  ((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
for ((i = 0; i < jobs; i++)); do
  (while :; do :; done) &
  busy+=($!)
done

check='denormal input costs at most 4x'
for library in sampler pulse_train; do
  seq "$runs" | xargs -P "$jobs" -I{} sh -c \
    "'$ovhost' validate '$build/modules/$library.so' --seed {} | grep -F '$check' >'$work/$library.{}'" || true
  failed=$(cat "$work/$library".* | grep -c '^FAIL' || true)
  ratios=$(cat "$work/$library".* | sed -n 's/.*took \([0-9.]*\)x.*/\1/p' | sort -g)
  echo "$library: $runs validates under load, $failed false failure(s) of the denormal check" \
    "(median $(sed -n "$(((runs + 1) / 2))p" <<<"$ratios")x, worst $(tail -1 <<<"$ratios")x)"
  ((failed == 0)) || status=1
done
slow_runs=$((runs / 10 > 0 ? runs / 10 : 1))
seq "$slow_runs" | xargs -P "$jobs" -I{} sh -c \
  "'$ovhost' validate '$slow' --seed {} | grep -F '$check' >'$work/slow.{}'" || true
caught=$(cat "$work"/slow.* | grep -c '^FAIL' || true)
echo "the module ten times slower on denormals: failed the check in $caught of $slow_runs validates under load"
((caught == slow_runs)) || status=1
exit "${status:-0}"
