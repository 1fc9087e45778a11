/*
 * Lays out what a module's inputs receive over a render, then produces the audio part block by
 * block. SchedulePins turns sources, settings and timed changes into feeds and one time-ordered
 * update list. FillInput later reads a feed's segments into a buffer and keeps its place in
 * `playing` between calls, so it changes the feed it is given.
 */
#include "InputFeed.h"

#include <algorithm>

#include "PinLookup.h"

namespace ovtool {

PinSchedule SchedulePins(const ModuleDescription& module,
                         std::map<int, std::shared_ptr<SignalSource>> sources,
                         const std::map<int, int32_t>& settings,
                         const std::vector<PinChange>& changes,
                         const std::set<int>& fed_elsewhere) {
  PinSchedule schedule;
  for (const PinDescription& pin : module.pins) {
    if (!pin.TakesUpdates() || fed_elsewhere.count(pin.index) != 0) continue;
    if (pin.IsAudio()) {
      // `sources` is this function's own copy, so the null entry that [] creates for an unlisted
      // pin never reaches the caller's map.
      std::shared_ptr<SignalSource>& source = sources[pin.index];
      if (source == nullptr) source = std::make_shared<ConstantSignal>(DefaultAudioLevel(pin));
      schedule.inputs.push_back({pin.index, {{0, source}}});
      schedule.updates.push_back({0, pin.index, source->Streams() ? kPinStreaming : kPinOneOff, 0});
    } else {
      const auto set = settings.find(pin.index);
      const int32_t value = set != settings.end() ? set->second : DefaultUpdateValue(pin);
      schedule.updates.push_back({0, pin.index, kPinOneOff, value});
    }
  }
  std::vector<ScheduledUpdate> timed;
  for (const PinChange& change : changes) {
    const PinDescription& pin = module.pins[static_cast<size_t>(change.pin)];
    if (pin.IsAudioInput()) {
      for (InputFeed& feed : schedule.inputs) {
        if (feed.pin != pin.index) continue;
        // The first segment starting strictly after the change. With starts 0 and 100, a change at
        // 50 is inserted between them, while one at 100 replaces the second source, so starts stay
        // distinct.
        auto later =
            std::find_if(feed.segments.begin(), feed.segments.end(),
                         [&](const InputFeed::Segment& s) { return s.start > change.time; });
        // Two changes of one pin at one time: the later one given wins.
        if (later != feed.segments.begin() && std::prev(later)->start == change.time) {
          std::prev(later)->source = std::make_shared<ConstantSignal>(change.level);
        } else {
          feed.segments.insert(later,
                               {change.time, std::make_shared<ConstantSignal>(change.level)});
        }
      }
      timed.push_back({change.time, pin.index, kPinOneOff, 0});
    } else {
      timed.push_back({change.time, pin.index, kPinOneOff, change.value});
    }
  }
  // Stable, so equal times keep the order given and the last change of a pin also arrives last,
  // matching the segment that won above.
  std::stable_sort(
      timed.begin(), timed.end(),
      [](const ScheduledUpdate& a, const ScheduledUpdate& b) { return a.time < b.time; });
  schedule.updates.insert(schedule.updates.end(), timed.begin(), timed.end());
  return schedule;
}

void FillInput(InputFeed& feed, uint64_t first, int count, float* out) {
  // A fill that jumps back before the remembered segment searches again from the first one.
  size_t segment = feed.playing < feed.segments.size() && feed.segments[feed.playing].start <= first
                       ? feed.playing
                       : 0;
  int done = 0;
  while (done < count) {
    const uint64_t frame = first + static_cast<uint64_t>(done);
    while (segment + 1 < feed.segments.size() && feed.segments[segment + 1].start <= frame) {
      ++segment;
    }
    // Stop at the next segment's start: with starts 0 and 100, a fill of 128 frames from 64 takes
    // 36, then 92. The loop above leaves that start beyond `frame`, so a span is at least 1.
    int span = count - done;
    if (segment + 1 < feed.segments.size()) {
      const uint64_t next_start = feed.segments[segment + 1].start;
      span = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(span), next_start - frame));
    }
    feed.segments[segment].source->Fill(frame, span, out + done);
    done += span;
  }
  feed.playing = segment;
}

}  // namespace ovtool
