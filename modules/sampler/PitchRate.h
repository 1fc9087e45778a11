// The playback rate from "Pitch": 2^(p - 5) for p = Pitch x 10, changed only
// when p moves past a threshold from the pitch last applied, and near the
// recorded speed snapped to exactly 1.0.
#pragma once

#include <cmath>

#include "PowerOfTwo.h"

namespace sampler {

// A pitch step must exceed this to change the rate: the double nearest the
// decimal 0.0069555500567188, which is not 2^0.01 - 1 itself.
constexpr double kPitchThreshold = 0.0069555500567188;

// Frames whose pitches are worked out ahead in one pass.
constexpr int kPitchChunk = 64;

/** What a run of frames whose Pitch moves does to the pitch applied and the
 *  rate, worked out before the playhead moves over them. */
struct PitchSteps {
  float last_pitch[kPitchChunk];  // the pitch applied once the frame is done
  float rate[kPitchChunk];        // the frame's signed rate
};

/** The rate's sign from the direction, taken on every frame so a turn
 *  takes effect on the next one: Foreward negates a rate not above zero,
 *  Reverse one above zero (so a zero rate in Foreward alternates between
 *  -0.0 and +0.0 while it holds). */
inline float SignedRate(float rate, bool forward) {
  return (forward ? !(rate > 0.0f) : rate > 0.0f) ? -rate : rate;
}

/** p = Pitch x 10, rounded to float: the product is exact in double and
 *  rounded once. (The float multiplication gives the same bits, but on the
 *  processors measured it is slow where it rounds to a denormal: a denormal
 *  Pitch made whole blocks up to twice as slow. See also PitchValues.) */
inline float PitchValue(float pitch) {
  return static_cast<float>(static_cast<double>(pitch) * 10.0);
}

/** One frame's p = PitchValue(Pitch) followed: past the
 *  threshold from the pitch applied it is applied, and the rate becomes its
 *  power of two, or near the recorded speed exactly 5.0 and 1.0. A NaN
 *  changes nothing. The rate's sign is left to SignedRate. */
__attribute__((always_inline)) inline void FollowPitch(float p, float& last_pitch, float& rate) {
  if (std::fabs(static_cast<double>(p) - last_pitch) > kPitchThreshold) {
    if (std::fabs(static_cast<double>(p) - 5.0) > kPitchThreshold) {
      last_pitch = p;
      rate = PowerOfTwoAsFloat(static_cast<double>(p) - 5.0);
    } else {
      last_pitch = 5.0f;  // close to the recorded speed: exactly it
      rate = 1.0f;
    }
  }
}

}  // namespace sampler
