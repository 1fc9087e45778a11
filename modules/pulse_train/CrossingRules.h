// The per-sample rule of each detector mode: the output for one input sample
// given the sample before it. The detectors, the vector kernels' tails and the
// SSE2 kernels' lanes all decide by these rules; the AVX2 kernels' lanes are a
// transcription of them, tested against the detectors.
#pragma once

#include <cmath>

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

// The rules below are written once, as templates over the samples they
// decide on: one `float` here, a vector of lanes in the SSE2 kernels, whose
// lane type gives the same operators (`*`, the comparisons, `!`) and its own
// Magnitude, Both and Either, found for it by argument-dependent lookup. For
// one sample each comparison is a bool; for lanes it is a mask per lane.
// Comparisons with a NaN are false, and -0.0 equals zero.

inline float Magnitude(float sample) { return std::fabs(sample); }
inline bool Both(bool a, bool b) { return a && b; }
inline bool Either(bool a, bool b) { return a || b; }

/** Zero of either sign, or a NaN: "not greater" holds for a NaN. */
template <class Samples>
inline auto IsZeroOrNaN(Samples cur) {
  return !(Magnitude(cur) > 0.0f);
}

/** Neither zero nor a NaN. */
template <class Samples>
inline auto IsNonZero(Samples prev) {
  return Magnitude(prev) > 0.0f;
}

/** Below zero, or a NaN: "not greater or equal" holds for a NaN. */
template <class Samples>
inline auto IsBelowOrNaN(Samples prev) {
  return !(prev >= 0.0f);
}

/** Above zero; false for a NaN. */
template <class Samples>
inline auto IsAbove(Samples prev) {
  return prev > 0.0f;
}

/** prev and cur have opposite signs. The test is made on the product rounded
 *  to single precision with gradual underflow: `float` operands multiply to a
 *  `float`, so a product of at most 2^-150 in magnitude rounds to zero and is
 *  no sign change. */
template <class Samples>
inline auto SignsDiffer(Samples prev, Samples cur) {
  const Samples product = prev * cur;
  return product < 0.0f;
}

/** cur crosses zero coming from prev, or arrives at zero. */
template <class Samples>
inline auto Crosses(Samples prev, Samples cur) {
  return Either(IsZeroOrNaN(cur), SignsDiffer(prev, cur));
}

/** "Pos|Pos" fires for every crossing and every arrival at zero. */
template <class Samples>
inline auto PosPosFires(Samples prev, Samples cur) {
  return Either(Both(IsZeroOrNaN(cur), IsNonZero(prev)), SignsDiffer(prev, cur));
}

/** "Pos Only", and the +H of "Pos|Neg": crossings and arrivals from below. A
 *  NaN before a zero or NaN sample counts as below. */
template <class Samples>
inline auto FromBelowFires(Samples prev, Samples cur) {
  return Both(Crosses(prev, cur), IsBelowOrNaN(prev));
}

/** The -H of "Pos|Neg": crossings and arrivals from above. */
template <class Samples>
inline auto FromAboveFires(Samples prev, Samples cur) {
  return Both(Crosses(prev, cur), IsAbove(prev));
}

/** "Pos|Pos": +H for every crossing and every arrival at zero. */
inline float PosPosOutcome(float prev, float cur) {
  return PosPosFires(prev, cur) ? kPulse : kNoPulse;
}

/** "Pos Only": +H for crossings and arrivals from below. */
inline float PosOnlyOutcome(float prev, float cur) {
  return FromBelowFires(prev, cur) ? kPulse : kNoPulse;
}

/** "Pos|Neg": +H for crossings and arrivals from below, -H from above. */
inline float PosNegOutcome(float prev, float cur) {
  if (FromBelowFires(prev, cur)) return kPulse;
  if (FromAboveFires(prev, cur)) return kNegativePulse;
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
