#!/usr/bin/env bash
# Builds the module libraries and the benchmark suite in build/bench, with the
# optimisation the presets ship the libraries with, and runs the suite pinned
# to one core. Extra arguments go to the benchmark program, for example
#   scripts/bench.sh --benchmark_filter=Sampler
# OV_BENCH_CPU chooses the core (default: the idlest one at the start, the
# machine being shared). The figures land on the console and in
# build/bench/results.json; bench/summarize_results.py makes tables of them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOV_BUILD_BENCHMARKS=ON -DOV_BUILD_TESTS=OFF -DOV_BUILD_TOOLS=OFF >/dev/null
cmake --build build/bench --target ov_benchmarks

# The core with the most idle time over half a second; on a tie the higher one.
idlest_core() {
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 0.5
  after=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$before") <(echo "$after") |
    awk '{ n = NF / 2; idle = $(n + 5) - $5;
           if (idle >= best) { best = idle; core = substr($1, 4) } } END { print core }'
}

cpu=${OV_BENCH_CPU:-$(idlest_core)}
echo "cores: $(nproc); benchmark pinned to core $cpu"
# Nine repetitions, interleaved at random across the benchmarks, so a burst of
# work elsewhere on the machine spoils single repetitions rather than a whole
# benchmark; the medians then stand.
exec taskset -c "$cpu" build/bench/bench/ov_benchmarks \
  --benchmark_min_time=0.3 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out=build/bench/results.json --benchmark_out_format=json "$@"
