#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a chosen time, as many at
# once as there are processors. Any finding fails the run; its input is left in
# build/fuzz/findings/<target>/ (keep it in fuzz/corpus/<target>/ once fixed).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
#   scripts/fuzz.sh coverage [TARGET...]      line coverage of the module code
#                                             that the corpora reach (llvm-cov)
#
# Each target starts from its committed corpus (fuzz/corpus/<target>/: seeds
# of fuzz/make_seeds.py, checked first against the modules' pin tables,
# regression inputs and the inputs of earlier long runs that add coverage, all
# replayed first) and grows a working corpus in build/fuzz/corpus/<target>/
# that later runs continue from.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
# The module libraries' targets; a run also fuzzes the companions' pipe, the patch file reader
# and the LV2 bridge's restore of a saved take.
((${#targets[@]})) || targets=(pulse_train sampler)

if [[ $seconds == coverage ]]; then
  # The same targets with the libraries also instrumented for llvm-cov,
  # replaying the committed and the working corpus once.
  build=build/fuzz-coverage
  cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_FUZZ_SOURCE_COVERAGE=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build "$build"
  for target in "${targets[@]}"; do
    rm -f "$build/$target".profraw
    mkdir -p "build/fuzz/corpus/$target"
    # Leak checking is the fuzz run's; here the profile runtime's own path
    # string would count as one at exit.
    ASAN_OPTIONS=detect_leaks=0 LLVM_PROFILE_FILE="$build/$target.profraw" \
      "$build/${target}_fuzzer" -runs=0 \
      "build/fuzz/corpus/$target" "fuzz/corpus/$target" >"$build/$target-coverage.log" 2>&1
    llvm-profdata-14 merge -o "$build/$target.profdata" "$build/$target.profraw"
    echo "coverage of $target by its corpus:"
    llvm-cov-14 report "$build/modules/$target.so" -instr-profile="$build/$target.profdata" \
      "modules/$target" ov_sdk
  done
  exit 0
fi

build=build/fuzz
(($#)) || targets+=(companion_protocol patch_file take_state)
# The seeds name the modules' pins; their indexes come from the pin tables of
# the native build's libraries, read by its ovhost.
native=build/linux-x86_64
[[ -x $native/bin/ovhost ]] || { echo "fuzz: no $native/bin/ovhost: build the native preset first" >&2; exit 2; }
python3 fuzz/make_seeds.py --check "$native/bin/ovhost" "$native/modules"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build"

# At most one target per processor at a time, each for the whole time on a
# core of its own: on a small machine the run takes longer, not shallower
# (four targets on two processors: two rounds).
parallel=$(nproc)
run() {  # target: runs it, says how it went; 1 on a finding
  local target=$1 log="$build/$1.log"
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  # The sanitizers stop at the first report; leaks count as findings.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: clean for ${seconds}s: $(grep -E '^#[0-9]+.*DONE' "$log" | tail -1)"
  else
    echo "fuzz $target: FINDING (log: $log, input in $build/findings/$target/)"
    grep -E 'finding|ERROR|runtime error|SUMMARY' "$log" | head -5 || true
    return 1
  fi
}

status=0
for ((first = 0; first < ${#targets[@]}; first += parallel)); do
  pids=()
  for target in "${targets[@]:first:parallel}"; do
    run "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
exit $status
