// The per-sample rule of each detector mode: the output for one input sample
// given the sample before it. The detectors, the vector kernels' tails and the
// vector kernels' lane logic all decide by these rules.
#pragma once

namespace pulse_train {

/** Detector modes, the item indexes of the "Mode" pin. */
enum DetectorMode : int { kPosPos = 0, kPosOnly = 1, kPosNeg = 2 };
constexpr int kDetectorModeCount = 3;

/** Pulse height: the float nearest to 1.0022 (bits 0x3F804817). */
constexpr float kPulse = 0x1.00902Ep+0f;
/** A pulse for a crossing from above in "Pos|Neg" (bits 0xBF804817). */
constexpr float kNegativePulse = -kPulse;
/** Every sample that is not a pulse: +0.0, never -0.0. */
constexpr float kNoPulse = 0.0f;

// Comparisons with a NaN are false, and -0.0 equals zero.
inline bool IsZeroOrNaN(float sample) { return !(sample < 0.0f) && !(sample > 0.0f); }

/** prev and cur have opposite signs. The test is made on the product rounded
 *  to single precision with gradual underflow: `float` operands multiply to a
 *  `float`, so a product of at most 2^-150 in magnitude rounds to zero and is
 *  no sign change. */
inline bool SignsDiffer(float prev, float cur) {
  const float product = prev * cur;
  return -product > 0.0f;
}

/** "Pos|Pos": +H for every crossing and every arrival at zero. */
inline float PosPosOutcome(float prev, float cur) {
  const bool sign_change = SignsDiffer(prev, cur);
  if (IsZeroOrNaN(cur) && (prev < 0.0f || prev > 0.0f)) return kPulse;
  if (sign_change) return kPulse;
  return kNoPulse;
}

/** "Pos Only": +H for crossings and arrivals from below. A NaN before a zero
 *  or NaN sample counts as below. */
inline float PosOnlyOutcome(float prev, float cur) {
  const bool sign_change = SignsDiffer(prev, cur);
  const bool from_below = !(prev >= 0.0f);
  if (IsZeroOrNaN(cur) && from_below) return kPulse;
  if (sign_change && from_below) return kPulse;
  return kNoPulse;
}

/** "Pos|Neg": +H for crossings and arrivals from below, -H from above. */
inline float PosNegOutcome(float prev, float cur) {
  const bool sign_change = SignsDiffer(prev, cur);
  const bool from_below = !(prev >= 0.0f);
  const bool from_above = prev > 0.0f;
  if (IsZeroOrNaN(cur) && from_below) return kPulse;
  if (IsZeroOrNaN(cur) && from_above) return kNegativePulse;
  if (sign_change && from_below) return kPulse;
  if (sign_change && from_above) return kNegativePulse;
  return kNoPulse;
}

template <DetectorMode Mode>
inline float Outcome(float prev, float cur) {
  if (Mode == kPosPos) return PosPosOutcome(prev, cur);
  if (Mode == kPosOnly) return PosOnlyOutcome(prev, cur);
  return PosNegOutcome(prev, cur);
}

/** Renders samples [begin, frames) one by one, the way the detectors do:
 *  each input sample is read before the output sample of its index is
 *  written. `prev_sample` is the sample before `begin`; it ends as the last
 *  sample read. */
template <DetectorMode Mode>
inline void RenderSamples(const float* input, float* output, int begin, int frames,
                          float* prev_sample) {
  float prev = *prev_sample;
  for (int i = begin; i < frames; ++i) {
    const float cur = input[i];
    output[i] = Outcome<Mode>(prev, cur);
    prev = cur;
  }
  *prev_sample = prev;
}

}  // namespace pulse_train
