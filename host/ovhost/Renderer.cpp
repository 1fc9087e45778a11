/*
 * Runs a planned render block by block through the RenderInstance interface, with an
 * implementation that hosts the module in this process. Render starts the instance, then for each
 * block queues pin updates, fills inputs, processes, and passes the buffers to the writers and the
 * optional plot. The instance's buffers are shared by all these steps, so each block must be
 * consumed before the next one overwrites it. Requests reach the log through a callback set at the
 * start, not through the log arguments of later calls.
 */
#include "Renderer.h"

#include <chrono>

#include "Interruption.h"
#include "ModuleLoading.h"
#include "ProgressBar.h"
#include "UsageError.h"

namespace ovtool {

namespace {

// Start creates the hosted module, so it must come before the other methods, which use the pointer
// unchecked. The library is held by reference and must outlive this object.
class HostedRenderInstance : public RenderInstance {
 public:
  explicit HostedRenderInstance(const ovhost::ModuleLibrary& library) : m_library(library) {}

  void Start(float sample_rate, int block, RequestLog& log) override {
    m_instance = CreateInstance(m_library);
    // Set before Open so that requests made while opening are logged too. The callback keeps a
    // reference to the log, which must stay alive as long as the module can make requests.
    m_instance->on_request = [&log](const ovhost::HostRequest& request) { log.Add(request); };
    // The host sets the rate and block size before it opens the module, as
    // the sampler sizes its buffer from the rate in force at Open.
    m_instance->SetSampleRate(sample_rate);
    m_instance->SetBlockSize(block);
    m_instance->Open();
    m_instance->AllocateBuffers(static_cast<size_t>(block));
    m_instance->ClearRequests();
  }
  void UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) override {
    m_instance->UpdatePin(time, pin, status, value);
  }
  float* Buffer(int pin) override { return m_instance->Buffer(pin); }
  double Process(int frames, RequestLog&) override {
    using Clock = std::chrono::steady_clock;
    // The clock is read right around the process call, so clearing the requests is not counted as
    // processing time.
    const Clock::time_point before = Clock::now();
    m_instance->Process(0, frames);
    const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
    m_instance->ClearRequests();  // each was logged as it came
    return seconds;
  }
  void Close(RequestLog&) override { m_instance->Close(); }

 private:
  const ovhost::ModuleLibrary& m_library;
  std::unique_ptr<ovhost::HostedModule> m_instance;
};

}  // namespace

std::unique_ptr<RenderInstance> LocalRenderInstance(const ovhost::ModuleLibrary& library) {
  return std::make_unique<HostedRenderInstance>(library);
}

RenderStatistics Render(RenderInstance& instance, const ModuleDescription& module, RenderPlan& plan,
                        WaveformPlot* plot, RequestLog& log) {
  instance.Start(static_cast<float>(plan.sample_rate), plan.block, log);

  // Lane numbers are kept in the order of plan.inputs and of the module's audio output pins. The
  // feeding loops below walk the same lists in the same order to pair them up again.
  std::vector<int> input_lanes, output_lanes;
  if (plot != nullptr) {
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
  // Moves only forward through plan.updates, so the updates must be sorted by time: a late one
  // placed first would hold back those behind it.
  size_t next_update = 0;
  CatchInterruptions();
  for (uint64_t start = 0; start < plan.length; start += static_cast<uint64_t>(plan.block)) {
    // Checked between blocks, so a process call under way finishes first.
    if (InterruptionRequested()) throw UsageError("interrupted; no output written");
    // The last block may be short: a length of 1000 with blocks of 512 gives 512 frames, then 488.
    // An update at time 512 belongs to the second block, as the test below excludes the block's
    // end.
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
      size_t lane = 0;
      // Goes over the module's pins rather than plan.outputs, so audio outputs that are not
      // written to a file are plotted too.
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
