// Signal to Pulse Train: cost per sample of each mode while its input
// streams, beside a memcpy of the same blocks.
#include <benchmark/benchmark.h>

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

  TimeBlocksAgainstMemcpy(state, input, block_frames, 0, "sample",
                          [&](uint64_t block) { rig.Render(input.Block(block)); });
}

BENCHMARK(PulseTrainMode)
    ->ArgNames({"mode", "frames"})
    ->ArgsProduct({{0, 1, 2}, {16, 64, 256, 1024, 4096}})
    ->UseManualTime();

}  // namespace
}  // namespace ovbench
