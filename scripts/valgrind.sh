#!/usr/bin/env bash
# Runs every test program of the native build under valgrind's memcheck, as
# many at once as there are processors, and fails on any error or on any
# definitely or indirectly lost byte.
#
#   scripts/valgrind.sh
#
# A build of its own (build/valgrind, RelWithDebInfo, no sanitizers: valgrind
# and the sanitizers' runtimes do not mix). Left out, and run by the native
# and sanitized test jobs instead:
# - the death tests (suite "Assertions"): they end a child process on purpose,
#   and memcheck does not follow children;
# - the tests that set the host thread's flush-to-zero, denormals-are-zero or
#   rounding mode and read the control word back (FloatingPointEnvironment):
#   valgrind's CPU runs SSE arithmetic with the IEEE defaults whatever the
#   control word says, so a host's setting cannot be seen under it;
# - the 10,000 load/free cycles of each library (LoadCycles): memcheck reads a
#   library's debugging information anew at every load, which would take it
#   many minutes, and the process's size under valgrind is valgrind's;
# - the tools beside the test programs (ov_power_of_two_check walks all 2^32
#   floats, ov_session_player plays the sessions the cross-target check
#   gives it): only the GoogleTest programs, named ov_*_tests, are run.
# The test programs' own operator new counts the libraries' heap calls, so
# memcheck intercepts the C library's allocator only (somalloc=nouserintercepts)
# and still sees every block through it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build"

excluded='Assertions.*:FloatingPointEnvironment.*:*LoadCycles.*'
logs="$PWD/$build/memcheck"
rm -rf "$logs"
mkdir -p "$logs"

mapfile -t programs < <(find "$build/tests" -maxdepth 1 -type f -executable -name 'ov_*_tests' | sort)
((${#programs[@]})) || { echo "no test programs in $build/tests"; exit 1; }
# memcheck runs a program's threads one at a time: one program per processor,
# as many at once as there are, each saying how it went in its own file.
memcheck() {  # program
  local name log
  name=$(basename "$1")
  log="$logs/$name.log"
  if (cd "$(dirname "$1")" &&
      valgrind --tool=memcheck --error-exitcode=99 --soname-synonyms=somalloc=nouserintercepts \
        --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --track-origins=yes --log-file="$log" \
        "./$name" --gtest_filter="-$excluded" >"$logs/$name.out" 2>&1); then
    echo "valgrind $name: $(grep -h 'ERROR SUMMARY' "$log"), $(grep -hE '^\[  PASSED' "$logs/$name.out")"
  else
    echo "valgrind $name: FAILED (see $log and $logs/$name.out)"
    grep -hE 'ERROR SUMMARY|definitely lost|indirectly lost|FAILED' "$log" "$logs/$name.out" | head -10
    return 1
  fi
}
status=0 running=0
for program in "${programs[@]}"; do
  memcheck "$program" >"$logs/$(basename "$program").result" &
  if ((++running >= $(nproc))); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
for ((; running > 0; running--)); do wait -n || status=1; done
for program in "${programs[@]}"; do cat "$logs/$(basename "$program").result"; done
exit $status
