// Sampler: cost per frame in each state of its engine, beside a memcpy of
// the same input blocks.
#include <benchmark/benchmark.h>

#include <cstring>

#include "FloorTiming.h"
#include "SamplerRig.h"
#include "Signals.h"

namespace ovbench {
namespace {

const std::vector<float>& LiveInput() {
  static const std::vector<float> signal = NoisySines(kSignalFrames, 2);
  return signal;
}

/** Arguments: block frames. */
void Sampler(benchmark::State& state, SamplerScene scene) {
  const int block_frames = static_cast<int>(state.range(0));
  const BlockWindows input(LiveInput(), block_frames);
  SamplerRig rig({scene, block_frames}, input);
  uint64_t next_block = 0;
  const std::string fault = rig.Check(next_block++);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }

  std::vector<float> copy(static_cast<size_t>(block_frames));
  benchmark::DoNotOptimize(copy.data());  // the floor's copies are seen, so they are made
  const int64_t blocks = BlocksPerBatch(block_frames);
  const size_t block_bytes = copy.size() * sizeof(float);
  double module_seconds = 0.0;
  double floor_seconds = 0.0;
  for (auto _ : state) {
    const uint64_t first = next_block;
    const double seconds = SecondsOf([&] {
      for (int64_t b = 0; b < blocks; ++b) rig.Render(first + b);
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
  const double frames = static_cast<double>(state.iterations()) * blocks * block_frames;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  ReportAgainstFloor(state, "frame", module_seconds, floor_seconds, frames);
}

BENCHMARK_CAPTURE(Sampler, Recording, SamplerScene::kRecording)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK_CAPTURE(Sampler, PlayingForward, SamplerScene::kPlayingForward)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK_CAPTURE(Sampler, PlayingReverse, SamplerScene::kPlayingReverse)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK_CAPTURE(Sampler, LoopingSweptPitch, SamplerScene::kLoopingSweptPitch)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK_CAPTURE(Sampler, IdleMonitorOn, SamplerScene::kIdleMonitorOn)
    ->ArgName("frames")->Arg(64)->Arg(1024)->UseManualTime();

}  // namespace
}  // namespace ovbench
