/*
 * Warns when a Sampler's Pitch is so high that one frame of playback steps over its whole ring
 * buffer. SamplerPitchWarnings takes the largest ring that the scheduled settings lead to, then
 * compares it with the playback rate of every Pitch segment. It works on the finished schedule
 * alone and renders nothing.
 */
#include "SamplerPitchReach.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovtool {

namespace {

// The name must match exactly, case and spaces included, unlike in FindPin; null when no input or
// setting fits.
const PinDescription* PinNamed(const ModuleDescription& module, const char* name,
                               int32_t datatype) {
  for (const PinDescription& pin : module.pins) {
    if (pin.name == name && pin.datatype == datatype && !pin.IsOutput()) return &pin;
  }
  return nullptr;
}

float FloatOf(int32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

/** The shortest decimal that reads back as `value`. */
std::string Shortest(float value) {
  char text[32];
  // Nine significant digits are enough to restore any 32-bit float, so the loop ends with an exact
  // text; 0.6f already reads back from "0.6".
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace

// The smallest power of two strictly above the frames asked for: 5000 ms at 48000 Hz asks for
// 240000 and gets 262144.
double SamplerRingFrames(double sample_rate, double max_sample_ms) {
  double asked = std::floor(sample_rate * max_sample_ms * 0.001);
  if (!(asked >= 1.0)) asked = 1.0;  // also NaN
  // Ten seconds at most. The cap also turns an infinite setting into a finite one, without which
  // the doubling below would never end.
  if (asked > sample_rate * 10.0) asked = std::floor(sample_rate) * 10.0;
  double frames = 2.0;
  while (frames <= asked) frames *= 2.0;
  return frames;
}

// Solves 2^(10 x level - 5) = ring for the level: a ring of 262144 frames, 2^18, gives (5 + 18) /
// 10 = 2.3.
double PitchLevelReachingRing(double ring_frames) { return (5.0 + std::log2(ring_frames)) / 10.0; }

std::vector<std::string> SamplerPitchWarnings(const ModuleDescription& module,
                                              const PinSchedule& schedule, double sample_rate) {
  std::vector<std::string> warnings;
  const PinDescription* pitch = PinNamed(module, "Pitch", kPinAudio);
  const PinDescription* max_sample_ms = PinNamed(module, "Max Sample ms", kPinFloat);
  if (module.name != "Sampler" || pitch == nullptr || max_sample_ms == nullptr) return warnings;

  // The largest ring the render makes: a rate beyond it is beyond every one.
  double ring = 0.0;
  for (const ScheduledUpdate& update : schedule.updates) {
    if (update.pin == max_sample_ms->index) {
      ring = std::fmax(ring, SamplerRingFrames(sample_rate, FloatOf(update.value)));
    }
  }
  // A ring has at least 2 frames, so 0 means no update for the pin was scheduled; 5000 ms is
  // assumed then.
  if (ring == 0.0) ring = SamplerRingFrames(sample_rate, 5000.0);

  for (const InputFeed& feed : schedule.inputs) {
    if (feed.pin != pitch->index) continue;
    for (const InputFeed::Segment& segment : feed.segments) {
      float level;
      const bool constant = segment.source->ConstantLevel(&level);
      // A source that can tell neither a constant nor a highest level is passed over without a
      // warning.
      if (!constant && !segment.source->HighestLevel(&level)) continue;
      // The module's own steps: p = Pitch x 10 as a float, the rate 2^(p - 5)
      // stored as a float (which overflows to infinity from p = 133 on).
      const float p = static_cast<float>(static_cast<double>(level) * 10.0);
      const float rate = static_cast<float>(std::exp2(static_cast<double>(p) - 5.0));
      // Written as a negation so that a NaN rate is skipped, while an infinite one still warns.
      // Level 0.6 gives rate 2 and passes; level 6 gives 2^55, far beyond a ring of 2^18.
      if (!(rate >= ring)) continue;
      char text[512];
      std::snprintf(
          text, sizeof text,
          "warning: Pitch %s%s (%sV) from frame %llu plays 2^%.4g times the "
          "recorded speed: every frame moves the Sampler's play position past its whole ring "
          "of %.0f frames, so the playback no longer follows the recording (the ring "
          "is read below Pitch %.4g, %.4gV). A level is the signal (0.6) or volts "
          "with a V (6V).",
          constant ? "" : "reaching ", Shortest(level).c_str(), Shortest(p).c_str(),
          static_cast<unsigned long long>(segment.start), static_cast<double>(p) - 5.0, ring,
          PitchLevelReachingRing(ring), 10.0 * PitchLevelReachingRing(ring));
      warnings.push_back(text);
    }
  }
  return warnings;
}

}  // namespace ovtool
