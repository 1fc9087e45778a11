// Event handling: the cost of one PinUpdate, queued with DispatchCode 7 and
// applied by Process at its sample, beyond the block's own work.
//
// Every benchmark times three things in turn, block by block, on 4096-frame blocks:
// the blocks with its events, the blocks without events (the floor), and the
// blocks with 16 events in time order (the reference the queue's goal is
// stated against). The events of a block are stamped evenly over it; "time
// order" adds them by increasing stamp, "random order" adds the same stamps
// shuffled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "FloorTiming.h"
#include "PulseTrainRig.h"
#include "SamplerRig.h"
#include "Signals.h"

namespace ovbench {
namespace {

constexpr int kEventBlockFrames = 4096;
constexpr int kReferenceEvents = 16;

enum class EventOrder { kTimeOrder, kRandomOrder };

/** Offsets from the block's start: event k of n sits in the middle of the
 *  k-th n-th of the block, so every event splits the block. */
std::vector<uint32_t> EventOffsets(int events, EventOrder order) {
  std::vector<uint32_t> offsets;
  for (int k = 0; k < events; ++k) {
    offsets.push_back(static_cast<uint32_t>(k * kEventBlockFrames / events +
                                            kEventBlockFrames / (2 * events)));
  }
  if (order == EventOrder::kRandomOrder) std::shuffle(offsets.begin(), offsets.end(), std::mt19937(7));
  return offsets;
}

/** The module under the events and the pin they update. */
struct EventTarget {
  ovhost::HostedModule& module;
  int pin;
  int value_count;  // the updates cycle through the values 0 .. value_count-1
};

/** Queues one block's events and renders the block. The request log is
 *  emptied after each block, as the host handles each request when it comes. */
template <class RenderBlock>
void EventBlock(const EventTarget& target, const std::vector<uint32_t>& offsets,
                RenderBlock& render, uint64_t block, int& value) {
  const uint32_t start = target.module.HostClock();
  for (uint32_t offset : offsets) {
    target.module.UpdatePin(start + offset, target.pin, kPinStatic, value);
    value = value + 1 == target.value_count ? 0 : value + 1;
  }
  render(block);
  target.module.ClearRequests();
}

/** Arguments: events per block. */
template <class RenderBlock>
void TimeEvents(benchmark::State& state, const EventTarget& target, EventOrder order,
                RenderBlock render) {
  const int events = static_cast<int>(state.range(0));
  const std::vector<uint32_t> offsets = EventOffsets(events, order);
  const std::vector<uint32_t> reference = EventOffsets(kReferenceEvents, EventOrder::kTimeOrder);
  uint64_t next_block = 0;
  int value = 0;

  // Every update must reach its pin inside its block: the queue runs dry and
  // each update makes the module report its output's status once.
  const uint32_t start = target.module.HostClock();
  for (uint32_t offset : offsets) {
    target.module.UpdatePin(start + offset, target.pin, kPinStatic, value);
  }
  render(next_block++);
  if (!target.module.QueueEmpty()) {
    state.SkipWithError("events stamped inside the block are still queued after it");
    return;
  }
  if (target.module.RequestsOf(kHostReportPinStatus).size() != offsets.size()) {
    state.SkipWithError("the module did not report a status for every pin update");
    return;
  }
  target.module.ClearRequests();

  const int64_t blocks = BlocksPerBatch(kEventBlockFrames);
  double event_seconds = 0.0;
  double floor_seconds = 0.0;
  double reference_seconds = 0.0;
  for (auto _ : state) {
    // Block by block, so the three see the same moment of the machine and the
    // differences taken below keep little of its noise; the clock is read the
    // same number of times for each, so its cost drops out of them too.
    double seconds = 0.0;
    for (int64_t b = 0; b < blocks; ++b) {
      seconds += SecondsOf([&] { EventBlock(target, offsets, render, next_block++, value); });
      floor_seconds += SecondsOf([&] { render(next_block++); });
      reference_seconds +=
          SecondsOf([&] { EventBlock(target, reference, render, next_block++, value); });
    }
    event_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double block_count = static_cast<double>(state.iterations()) * blocks;
  const double event_ns = (event_seconds - floor_seconds) * 1e9 / (block_count * events);
  const double reference_ns =
      (reference_seconds - floor_seconds) * 1e9 / (block_count * kReferenceEvents);
  state.SetItemsProcessed(static_cast<int64_t>(block_count * events));
  state.counters["ns_per_event"] = event_ns;
  state.counters["ref16_ns_per_event"] = reference_ns;
  state.counters["x_16_in_order"] = event_ns / reference_ns;
  state.counters["floor_ns_per_frame"] = floor_seconds * 1e9 / (block_count * kEventBlockFrames);
}

const std::vector<float>& EventInput() {
  static const std::vector<float> signal = NoisySines(kSignalFrames, 3);
  return signal;
}

/** Updates of "Mode" on a streaming pulse_train, cycling through its modes. */
void PulseTrainEvents(benchmark::State& state, EventOrder order) {
  const BlockWindows input(EventInput(), kEventBlockFrames);
  PulseTrainRig rig(0, kEventBlockFrames);
  TimeEvents(state, {rig.Hosted(), kPulseTrainMode, 3}, order,
             [&](uint64_t block) { rig.Render(input.Block(block)); });
}

/** Updates of "Loop" on a sampler idle with Monitor On. */
void SamplerEvents(benchmark::State& state, EventOrder order) {
  const BlockWindows input(EventInput(), kEventBlockFrames);
  SamplerRig rig({SamplerScene::kIdleMonitorOn, kEventBlockFrames}, input);
  TimeEvents(state, {rig.Hosted(), kSamplerLoop, 2}, order,
             [&](uint64_t block) { rig.Render(block); });
}

BENCHMARK_CAPTURE(PulseTrainEvents, TimeOrder, EventOrder::kTimeOrder)
    ->ArgName("events")->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->UseManualTime();
BENCHMARK_CAPTURE(PulseTrainEvents, RandomOrder, EventOrder::kRandomOrder)
    ->ArgName("events")->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->UseManualTime();
BENCHMARK_CAPTURE(SamplerEvents, TimeOrder, EventOrder::kTimeOrder)
    ->ArgName("events")->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->UseManualTime();
BENCHMARK_CAPTURE(SamplerEvents, RandomOrder, EventOrder::kRandomOrder)
    ->ArgName("events")->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->UseManualTime();

}  // namespace
}  // namespace ovbench
