// Renders a patch block by block as a modular host does. In each block the
// instances run in cable order (PatchOrder.h); before an instance runs, every
// PinUpdate due in the block is queued with its exact sample time, its
// sourced inputs are filled and its cabled inputs get the output they are
// cabled from. When an instance reports a new status for an output, the
// status goes on, at the same sample time, to every input cabled from it (a
// delayed cable's one block later), as the host forwards pin statuses along
// its connections; a report of the status the output already has is not
// passed on.
// Everything is allocated before the first block: rendering allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PatchModule.h"
#include "PatchPlan.h"

namespace ovtool {

class PatchEngine {
 public:
  /** `modules[i]` is instance `i` of `plan`; both outlive the engine's use. */
  PatchEngine(PatchPlan& plan, std::vector<PatchModule*> modules);
  PatchEngine(const PatchEngine&) = delete;
  PatchEngine& operator=(const PatchEngine&) = delete;

  /** Before Start: audio input `pin` of `instance` takes what the front end
   *  writes into the returned block before each RenderBlock, in place of its
   *  source and its timed changes. Null when the input is cabled. */
  float* FeedLive(int instance, int pin);
  /** Starts every instance in processing order, then gives each cabled
   *  input, at time 0, the status last reported for its output. */
  void Start();
  /** Renders the next block; returns its frames, 0 once the patch is done. */
  int RenderBlock();
  /** Pin `pin` of instance `instance` (a setting or switch) takes `value` at
   *  the start of the next block: a front end's control, between blocks. */
  void UpdatePinNow(int instance, int pin, int32_t value) {
    UpdatePinAt(instance, pin, value, m_position);
  }
  /** As UpdatePinNow, at frame `at` of the next block (a performance's note,
   *  stamped on the audio clock); a frame before the next block is taken at
   *  its start, one after it left to the caller to send later. */
  void UpdatePinAt(int instance, int pin, int32_t value, uint64_t at);
  /** Audio input `pin` of `instance`, fed by a source, holds the constant
   *  `level` from the start of the next block on, in place of what its source
   *  and changes would give: a front end's control, between blocks (it may
   *  allocate). Cabled and live inputs are left alone. */
  void SetLevelNow(int instance, int pin, float level) {
    SetLevelAt(instance, pin, level, m_position);
  }
  /** As SetLevelNow, from frame `at` of the next block on (as UpdatePinAt). */
  void SetLevelAt(int instance, int pin, float level, uint64_t at);
  /** Closes every instance. */
  void Stop();

  /** Frames rendered so far: the start of the next block. */
  uint64_t Position() const { return m_position; }
  /** The last block of audio pin `pin` of instance `instance`. */
  const float* Buffer(int instance, int pin) const {
    return m_instances[static_cast<size_t>(instance)].buffers[static_cast<size_t>(pin)];
  }
  const PatchPlan& Plan() const { return m_plan; }

 private:
  /** Forwards one instance's output statuses along its cables. */
  class Forwarder final : public StatusSink {
   public:
    Forwarder(PatchEngine& engine, int instance) : m_engine(engine), m_instance(instance) {}
    void OutputStatus(int pin, int32_t status, uint32_t time) override;

   private:
    PatchEngine& m_engine;
    int m_instance;
  };

  struct Running {
    PatchModule* module;
    std::vector<float> storage;          // a block per audio pin
    std::vector<float*> buffers;         // per pin; null for pins that are not audio
    std::vector<int> cables_in;          // indices into the plan's cables
    std::vector<int32_t> output_status;  // per pin: the status last passed on
    size_t next_update = 0;              // into the instance's scheduled updates
    uint64_t clock = 0;                  // the instance's sample clock
    std::unique_ptr<Forwarder> forwarder;
  };

  PatchPlan& m_plan;
  std::vector<Running> m_instances;            // by instance index
  std::vector<std::vector<int>> m_cables_out;  // per instance: cables from it
  uint64_t m_position = 0;
  bool m_started = false;
  bool m_rendering = false;  // statuses are forwarded once every instance is open
};

}  // namespace ovtool
