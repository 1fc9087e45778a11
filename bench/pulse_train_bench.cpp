// Signal to Pulse Train: cost per sample of each mode while its input
// streams, beside a memcpy of the same blocks.
#include <benchmark/benchmark.h>

#include <cstring>

#include "FloorTiming.h"
#include "PulseTrainRig.h"
#include "Signals.h"

namespace ovbench {
namespace {

const std::vector<float>& StreamingInput() {
  static const std::vector<float> signal = NoisySines(kSignalFrames, 1);
  return signal;
}

/** Arguments: mode, block frames. */
void PulseTrainMode(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int block_frames = static_cast<int>(state.range(1));
  const BlockWindows input(StreamingInput(), block_frames);
  PulseTrainRig rig(mode, block_frames);
  const std::string fault = rig.Check(input, kSignalFrames);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }

  std::vector<float> copy(static_cast<size_t>(block_frames));
  benchmark::DoNotOptimize(copy.data());  // the floor's copies are seen, so they are made
  const int64_t blocks = BlocksPerBatch(block_frames);
  const size_t block_bytes = copy.size() * sizeof(float);
  uint64_t next_block = 0;
  double module_seconds = 0.0;
  double floor_seconds = 0.0;
  for (auto _ : state) {
    const uint64_t first = next_block;
    const double seconds = SecondsOf([&] {
      for (int64_t b = 0; b < blocks; ++b) rig.Render(input.Block(first + b));
    });
    floor_seconds += SecondsOf([&] {
      for (int64_t b = 0; b < blocks; ++b) {
        std::memcpy(copy.data(), input.Block(first + b), block_bytes);
        benchmark::ClobberMemory();
      }
    });
    next_block += static_cast<uint64_t>(blocks);
    module_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double samples = static_cast<double>(state.iterations()) * blocks * block_frames;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  ReportAgainstFloor(state, "sample", module_seconds, floor_seconds, samples);
}

BENCHMARK(PulseTrainMode)
    ->ArgNames({"mode", "frames"})
    ->ArgsProduct({{0, 1, 2}, {16, 64, 256, 1024, 4096}})
    ->UseManualTime();

}  // namespace
}  // namespace ovbench
