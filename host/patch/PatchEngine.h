// Renders a patch block by block as a modular host does. In each block the
// instances run in cable order (PatchOrder.h); before an instance runs, every
// PinUpdate due in the block is queued with its exact sample time, its
// sourced inputs are filled and its cabled inputs get the output they are
// cabled from. When an instance reports a new status for an output, the
// status goes on, at the same sample time, to every input cabled from it (a
// delayed cable's one block later), as the host forwards pin statuses along
// its connections; a report of the status the output already has is not
// passed on.
// Everything is allocated before the first block: rendering allocates nothing,
// and neither do the front end's controls while it plays (UpdatePinAt,
// SetLevelAt), which a page calls on its audio thread. They wait in a queue of
// fixed size, each until the block that holds its frame, and are refused when
// it is full; as each instance gets at most that many of them in a block, its
// own event queue stops growing once it has held that many.
#pragma once

#include <cstddef>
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
  /** What became of a front end's control. */
  enum class LiveChange {
    kTaken,    ///< queued for its frame
    kIgnored,  ///< nothing to change: no such pin, a cabled or live input, a frame past the end
    kRefused,  ///< the queue is full (kMostPendingChanges still to come): it is not played
  };
  /** Controls still to come that the engine holds at once: far more than
   *  hands and a keyboard send within a block. */
  static constexpr size_t kMostPendingChanges = 256;

  /** Pin `pin` of instance `instance` (a setting or switch) takes `value` at
   *  the start of the next block: a front end's control, between blocks. */
  LiveChange UpdatePinNow(int instance, int pin, int32_t value) {
    return UpdatePinAt(instance, pin, value, m_position);
  }
  /** As UpdatePinNow, at frame `at` of the next block (a performance's note,
   *  stamped on the audio clock); a frame before the next block is taken at
   *  its start, one after it waits in the queue for its block. */
  LiveChange UpdatePinAt(int instance, int pin, int32_t value, uint64_t at);
  /** Audio input `pin` of `instance`, fed by a source, holds the constant
   *  `level` from the start of the next block on, in place of what its source,
   *  its changes and any level set for later frames would give: a front end's
   *  control, between blocks. Cabled and live inputs are left alone. */
  LiveChange SetLevelNow(int instance, int pin, float level) {
    return SetLevelAt(instance, pin, level, m_position);
  }
  /** As SetLevelNow, from frame `at` of the next block on (as UpdatePinAt). */
  LiveChange SetLevelAt(int instance, int pin, float level, uint64_t at);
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

  /** A control queued for the PinUpdate it sends when its block comes. */
  struct PendingChange {
    uint64_t time;
    int instance, pin;
    int32_t value;  // 0 for a level: the input's status tells it has changed
  };

  /** A sourced input's levels set while the patch plays: from the first
   *  step's frame on they take the place of the feed. */
  struct LiveLevels {
    struct Step {
      uint64_t start;
      float level;
    };
    bool fed_live = false;    // FeedLive took the input: its levels are the front end's
    std::vector<Step> steps;  // ascending starts; room for every change the queue holds
  };

  /** Frames `first`.. of `feed` into `out`, with the levels set over it;
   *  then forgets the steps no later block reads. */
  static void FillFeed(InputFeed& feed, LiveLevels& levels, uint64_t first, int count, float* out);

  struct Running {
    PatchModule* module;
    std::vector<float> storage;          // a block per audio pin
    std::vector<float*> buffers;         // per pin; null for pins that are not audio
    std::vector<int> cables_in;          // indices into the plan's cables
    std::vector<int32_t> output_status;  // per pin: the status last passed on
    std::vector<LiveLevels> levels;      // parallel to the plan's schedule.inputs
    size_t next_update = 0;              // into the instance's scheduled updates
    uint64_t clock = 0;                  // the instance's sample clock
    std::unique_ptr<Forwarder> forwarder;
  };

  PatchPlan& m_plan;
  std::vector<Running> m_instances;            // by instance index
  std::vector<std::vector<int>> m_cables_out;  // per instance: cables from it
  std::vector<PendingChange> m_pending;        // in the order sent; never above kMostPendingChanges
  uint64_t m_position = 0;
  bool m_started = false;
  bool m_rendering = false;  // statuses are forwarded once every instance is open
};

}  // namespace ovtool
