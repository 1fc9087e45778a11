// What reaches a module instance's inputs over a render: each audio input's
// sources over time, and the PinUpdates the host sends with their times.
// `ovhost render` and the patch engine schedule a module's pins the same way,
// so one module in a patch gets exactly what `render` gives it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ModuleDescription.h"
#include "ScheduledUpdate.h"
#include "SignalSource.h"

namespace ovtool {

/** One audio input: the source from each start frame on. A constant set
 *  with a timed change takes over from a file or signal at its time. */
struct InputFeed {
  struct Segment {
    uint64_t start;
    std::shared_ptr<SignalSource> source;
  };
  int pin = 0;
  std::vector<Segment> segments;  // ascending starts, the first at 0
  size_t playing = 0;             // the segment the last fill ended in, where the next looks first
};

/** A timed change already checked against its pin: an audio input becomes
 *  the constant `level`; any other pin takes `value`. */
struct PinChange {
  uint64_t time;
  int pin;
  float level;    // audio inputs
  int32_t value;  // other pins: the PinUpdate value
};

/** A module's feeds and updates over a render. */
struct PinSchedule {
  std::vector<InputFeed> inputs;         // every fed audio input, by pin index
  std::vector<ScheduledUpdate> updates;  // ascending times; equal times in the order given
};

/** Updates at time 0 for every pin that takes them, in pin order (an audio
 *  input's status follows its source, which is the pin's default level when
 *  `sources` has none; other pins get `settings` or their default), then the
 *  `changes` in time order. Audio inputs in `fed_elsewhere` (a patch's
 *  cables) get neither a feed nor updates here. */
PinSchedule SchedulePins(const ModuleDescription& module,
                         std::map<int, std::shared_ptr<SignalSource>> sources,
                         const std::map<int, int32_t>& settings,
                         const std::vector<PinChange>& changes,
                         const std::set<int>& fed_elsewhere = {});

/** Fills `out` with frames `first`.. of `feed`, switching source at each
 *  segment start inside the block. A fill that goes on from the last one
 *  looks for its segment from where that one ended, so a block costs the
 *  same however many changes came before it. */
void FillInput(InputFeed& feed, uint64_t first, int count, float* out);

}  // namespace ovtool
