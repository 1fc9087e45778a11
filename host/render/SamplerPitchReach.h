// How fast a Pitch level makes the Sampler play, against the length of its
// ring. The playhead moves its position by the playback rate on every frame,
// 2^(10 x Pitch - 5) frames; once that move is as long as the ring, every
// frame steps past the whole ring and the output no longer follows the
// recording (at a whole multiple of the ring, every whole octave there, it
// reads one frame over and over: a constant level that never ends). A level
// typed as volts without the V ("6" for 6V) lands there: it is sixty volts.
#pragma once

#include <string>
#include <vector>

#include "InputFeed.h"
#include "ModuleDescription.h"

namespace ovtool {

/** The ring the Sampler makes for `max_sample_ms` at `sample_rate`: the
 *  frames asked for, at least one and at most ten seconds' worth, rounded up
 *  to the power of two above them. */
double SamplerRingFrames(double sample_rate, double max_sample_ms);

/** The lowest Pitch level whose rate reaches `ring_frames`. */
double PitchLevelReachingRing(double ring_frames);

/** One line per Pitch source in `schedule` (the default, a constant, a timed
 *  change; a built-in signal or samples in memory by their highest level)
 *  that plays at least a ring's length per frame,
 *  for the largest ring the schedule's "Max Sample ms" values make; none for
 *  a module other than the Sampler. Each says the level, the frame it comes
 *  at, the speed and the bound, and how a level in volts is typed. */
std::vector<std::string> SamplerPitchWarnings(const ModuleDescription& module,
                                              const PinSchedule& schedule, double sample_rate);

}  // namespace ovtool
