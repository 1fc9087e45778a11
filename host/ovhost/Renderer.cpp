/*
 * Runs a prepared plan through one module instance, block by block. Each block queues its due
 * updates, fills the input buffers, processes, and only then hands the output buffers to the
 * writers and the plot. The instance is started before any buffer is touched and closed after the
 * last block.
 */
#include "Renderer.h"

#include <chrono>

#include "Interruption.h"
#include "ProgressBar.h"
#include "UsageError.h"

namespace ovtool {

RenderStatistics Render(RenderInstance& instance, const ModuleDescription& module, RenderPlan& plan,
                        WaveformPlot* plot, RequestLog& log) {
  instance.Start(static_cast<float>(plan.sample_rate), plan.block, log);

  std::vector<int> input_lanes, output_lanes;
  if (plot != nullptr) {
    // Input lanes follow the order of plan.inputs and output lanes the order of the pin table; the
    // feeding code below walks both the same way, so the orders must stay matched.
    for (const InputFeed& feed : plan.inputs) {
      const PinDescription& pin = module.pins[static_cast<size_t>(feed.pin)];
      input_lanes.push_back(
          plot->AddLane("in " + std::to_string(pin.index) + " " + Quoted(pin.name)));
    }
    for (const PinDescription& pin : module.pins) {
      if (pin.IsAudioOutput()) {
        output_lanes.push_back(
            plot->AddLane("out " + std::to_string(pin.index) + " " + Quoted(pin.name)));
      }
    }
  }

  RenderStatistics statistics;
  ProgressBar progress(plan.length);
  size_t next_update = 0;
  CatchInterruptions();
  for (uint64_t start = 0; start < plan.length; start += static_cast<uint64_t>(plan.block)) {
    // Polled once per block, so an interruption takes effect at the next block boundary.
    if (InterruptionRequested()) throw UsageError("interrupted; no output written");
    // The last block may be short: 1000 frames in blocks of 512 run as 512 and 488.
    const int frames = static_cast<int>(
        std::min<uint64_t>(static_cast<uint64_t>(plan.block), plan.length - start));
    // Every update due in this block is queued before the block, so its time
    // stamp is never behind the module's clock.
    while (next_update < plan.updates.size() &&
           plan.updates[next_update].time < start + static_cast<uint64_t>(frames)) {
      const ScheduledUpdate& update = plan.updates[next_update++];
      instance.UpdatePin(static_cast<uint32_t>(update.time), update.pin, update.status,
                         update.value);
    }
    for (InputFeed& feed : plan.inputs) FillInput(feed, start, frames, instance.Buffer(feed.pin));
    statistics.process_seconds += instance.Process(frames, log);

    for (OutputTarget& output : plan.outputs)
      output.writer->Write(instance.Buffer(output.pin), frames);
    if (plot != nullptr) {
      for (size_t i = 0; i < plan.inputs.size(); ++i) {
        plot->Feed(input_lanes[i], start, instance.Buffer(plan.inputs[i].pin), frames);
      }
      // Counts audio outputs only, since other pins were given no lane.
      size_t lane = 0;
      for (const PinDescription& pin : module.pins) {
        if (pin.IsAudioOutput())
          plot->Feed(output_lanes[lane++], start, instance.Buffer(pin.index), frames);
      }
    }
    statistics.frames += static_cast<uint64_t>(frames);
    ++statistics.blocks;
    progress.Update(statistics.frames);
  }
  progress.Finish();
  instance.Close(log);
  return statistics;
}

}  // namespace ovtool
