// Sampler: cost per frame in each state of its engine, beside a memcpy of
// the same input blocks.
#include <benchmark/benchmark.h>

#include "FloorTiming.h"
#include "SamplerRig.h"
#include "Signals.h"

namespace ovbench {
namespace {

// Static because the block windows point into this vector rather than copy it.
const std::vector<float>& LiveInput() {
  static const std::vector<float> signal = NoisySines(kSignalFrames, 2);
  return signal;
}

/** Arguments: block frames. */
void Sampler(benchmark::State& state, SamplerScene scene) {
  const int block_frames = static_cast<int>(state.range(0));
  const BlockWindows input(LiveInput(), block_frames);
  // The constructor does any recording here, outside the timed loop: 44100 frames take 690 blocks
  // of 64.
  SamplerRig rig({scene, block_frames}, input);
  uint64_t next_block = 0;
  // The check renders block 0, so timing goes on from block 1.
  const std::string fault = rig.Check(next_block++);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }

  TimeBlocksAgainstMemcpy(state, input, block_frames, next_block, "frame",
                          [&](uint64_t block) { rig.Render(block); });
}

// Manual time reports only the seconds the loop sets for the sampler, which keeps the memcpy floor
// out of the result.
BENCHMARK_CAPTURE(Sampler, Recording, SamplerScene::kRecording)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK_CAPTURE(Sampler, PlayingForward, SamplerScene::kPlayingForward)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK_CAPTURE(Sampler, PlayingReverse, SamplerScene::kPlayingReverse)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
// Differs from PlayingForward only in its Pitch signal, so the gap between the two is the cost of
// a changing rate.
BENCHMARK_CAPTURE(Sampler, LoopingSweptPitch, SamplerScene::kLoopingSweptPitch)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK_CAPTURE(Sampler, IdleMonitorOn, SamplerScene::kIdleMonitorOn)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();

}  // namespace
}  // namespace ovbench
