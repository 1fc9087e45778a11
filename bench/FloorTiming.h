// Timing a module beside its floor in the same benchmark run.
//
// Each benchmark iteration times one batch of the module's work and then the
// floor's (a memcpy of the same blocks, or the same blocks without events),
// so both see the same clock speed, the same caches and the same neighbours
// on the machine. The iteration's time is the module's; the floor's time is
// kept alongside and reported in counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Signals.h"

namespace ovbench {

/** Frames each timed batch covers, so that reading the clock (some tens of
 *  nanoseconds) costs well under one percent of a batch even at 16 frames. */
constexpr int64_t kFramesPerBatch = 65536;

/** Blocks of `block_frames` in one timed batch; at least one. */
inline int64_t BlocksPerBatch(int64_t block_frames) {
  return block_frames >= kFramesPerBatch ? 1 : kFramesPerBatch / block_frames;
}

/** Seconds that `work` takes. */
template <class Work>
double SecondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(stop - start).count();
}

/** The counters of a run against a floor: nanoseconds per `unit` of the module
 *  and of the floor, and how many times the floor the module costs. */
inline void ReportAgainstFloor(benchmark::State& state, const std::string& unit,
                               double module_seconds, double floor_seconds, double units) {
  const double module_ns = module_seconds * 1e9 / units;
  const double floor_ns = floor_seconds * 1e9 / units;
  state.counters["ns_per_" + unit] = module_ns;
  state.counters["floor_ns_per_" + unit] = floor_ns;
  state.counters["x_floor"] = module_ns / floor_ns;
}

/** The benchmark loop of a module that renders blocks of `input`: each
 *  iteration times `render(block)` for a batch of block indexes from
 *  `next_block` on, then the floor, a memcpy of the same input blocks, and
 *  the counters report both per `unit` (the block's frames). */
template <class Render>
void TimeBlocksAgainstMemcpy(benchmark::State& state, const BlockWindows& input, int block_frames,
                             uint64_t next_block, const std::string& unit, Render&& render) {
  std::vector<float> copy(static_cast<size_t>(block_frames));
  benchmark::DoNotOptimize(copy.data());  // the floor's copies are seen, so they are made
  const int64_t blocks = BlocksPerBatch(block_frames);
  const size_t block_bytes = copy.size() * sizeof(float);
  double module_seconds = 0.0;
  double floor_seconds = 0.0;
  for (auto _ : state) {
    const uint64_t first = next_block;
    const double seconds = SecondsOf([&] {
      for (int64_t b = 0; b < blocks; ++b) render(first + static_cast<uint64_t>(b));
    });
    floor_seconds += SecondsOf([&] {
      for (int64_t b = 0; b < blocks; ++b) {
        std::memcpy(copy.data(), input.Block(first + static_cast<uint64_t>(b)), block_bytes);
        benchmark::ClobberMemory();
      }
    });
    next_block += static_cast<uint64_t>(blocks);
    module_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double units = static_cast<double>(state.iterations()) * blocks * block_frames;
  state.SetItemsProcessed(static_cast<int64_t>(units));
  ReportAgainstFloor(state, unit, module_seconds, floor_seconds, units);
}

}  // namespace ovbench
