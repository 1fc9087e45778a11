// Instance scaling: 1, 64 and 1024 instances of one module, each with its own
// buffers, processed round-robin in 64-frame blocks as a host runs a patch.
// The floor copies each instance's input block to a buffer of its own in the
// same order, so it touches as much memory as the patch's buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "FloorTiming.h"
#include "PulseTrainRig.h"
#include "SamplerRig.h"
#include "Signals.h"

namespace ovbench {
namespace {

constexpr int kPatchBlockFrames = 64;

const std::vector<float>& PatchInput() {
  static const std::vector<float> signal = NoisySines(kSignalFrames, 4);
  return signal;
}

/** The input block of instance `instance` in round `round`: instances read
 *  different parts of the signal (37 is odd, so 1024 instances take 1024
 *  different blocks), as each is patched to a different source. */
uint64_t InputBlock(size_t instance, uint64_t round) { return round + instance * 37; }

/** Arguments: instances. `render(instance, block)` renders one instance's block. */
template <class RenderBlock>
void TimeRoundRobin(benchmark::State& state, const BlockWindows& input, RenderBlock render) {
  const size_t instances = static_cast<size_t>(state.range(0));
  std::vector<float> copies(instances * kPatchBlockFrames);
  benchmark::DoNotOptimize(copies.data());  // the floor's copies are seen, so they are made
  const int64_t rounds = BlocksPerBatch(static_cast<int64_t>(instances) * kPatchBlockFrames);
  uint64_t next_round = 0;
  double module_seconds = 0.0;
  double floor_seconds = 0.0;
  for (auto _ : state) {
    const uint64_t first = next_round;
    const double seconds = SecondsOf([&] {
      for (uint64_t round = first; round < first + rounds; ++round) {
        for (size_t i = 0; i < instances; ++i) render(i, InputBlock(i, round));
      }
    });
    floor_seconds += SecondsOf([&] {
      for (uint64_t round = first; round < first + rounds; ++round) {
        for (size_t i = 0; i < instances; ++i) {
          std::memcpy(&copies[i * kPatchBlockFrames], input.Block(InputBlock(i, round)),
                      kPatchBlockFrames * sizeof(float));
        }
        benchmark::ClobberMemory();
      }
    });
    next_round += static_cast<uint64_t>(rounds);
    module_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double samples =
      static_cast<double>(state.iterations()) * rounds * instances * kPatchBlockFrames;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  ReportAgainstFloor(state, "sample", module_seconds, floor_seconds, samples);
}

/** pulse_train instances in "Pos|Neg", the mode that writes both pulses. */
void PulseTrainInstances(benchmark::State& state) {
  const BlockWindows input(PatchInput(), kPatchBlockFrames);
  std::vector<std::unique_ptr<PulseTrainRig>> rigs;
  for (int64_t i = 0; i < state.range(0); ++i) {
    rigs.push_back(std::make_unique<PulseTrainRig>(2, kPatchBlockFrames));
  }
  const std::string fault = rigs.front()->Check(input, kSignalFrames);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  TimeRoundRobin(state, input, [&](size_t instance, uint64_t block) {
    rigs[instance]->Render(input.Block(block));
  });
}

/** sampler instances each looping a recording of 4096 frames, "Foreward".
 *  "Max Sample ms" 200 gives each a 16384-frame buffer, so 1024 instances
 *  claim 64 MiB rather than the default setting's 1 GiB. */
void SamplerInstances(benchmark::State& state) {
  const BlockWindows input(PatchInput(), kPatchBlockFrames);
  SamplerSetup setup{SamplerScene::kPlayingForward, kPatchBlockFrames};
  setup.max_sample_ms = 200.0f;
  setup.recorded_frames = 4096;
  std::vector<std::unique_ptr<SamplerRig>> rigs;
  for (int64_t i = 0; i < state.range(0); ++i) {
    rigs.push_back(std::make_unique<SamplerRig>(setup, input));
  }
  const std::string fault = rigs.front()->Check(0);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  TimeRoundRobin(state, input, [&](size_t instance, uint64_t block) {
    rigs[instance]->Render(input.Block(block), block);
  });
}

BENCHMARK(PulseTrainInstances)->ArgName("instances")->Arg(1)->Arg(64)->Arg(1024)->UseManualTime();
BENCHMARK(SamplerInstances)->ArgName("instances")->Arg(1)->Arg(64)->Arg(1024)->UseManualTime();

}  // namespace
}  // namespace ovbench
