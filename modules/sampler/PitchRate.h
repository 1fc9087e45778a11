// The playback rate from "Pitch": 2^(p - 5) for p = Pitch x 10, changed only
// when p moves past a threshold from the pitch last applied, and near the
// recorded speed snapped to exactly 1.0.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "ChunkKernels.h"

namespace sampler {

// A pitch step must exceed this to change the rate: the double nearest the
// decimal 0.0069555500567188, which is not 2^0.01 - 1 itself.
constexpr double kPitchThreshold = 0.0069555500567188;

// Frames whose pitches are worked out ahead in one pass.
constexpr int kPitchChunk = 64;

/** What a run of frames whose Pitch moves does to the pitch applied, worked
 *  out before any rate is: then only the frames that apply a new pitch need
 *  a power of two, and those are taken two at a time. */
struct PitchSteps {
  static constexpr int32_t kKeep = -1;           // the rate stays
  static constexpr int32_t kRecordedSpeed = -2;  // the rate becomes exactly 1.0
  float last_pitch[kPitchChunk];  // the pitch applied once the frame is done
  int32_t change[kPitchChunk];    // kKeep, kRecordedSpeed, or the index of the new rate
  float powers[kPitchChunk];      // the new rates, 2^(p - 5), in the order applied
};

/** Fills `steps` for `count` (at most kPitchChunk) Pitch samples, starting
 *  from the pitch applied before them, with the powers from `kernels`. The pitch applied changes when p =
 *  Pitch x 10 (rounded to float) lies beyond the threshold from it: to p,
 *  or near the recorded speed to exactly 5.0. A NaN changes nothing. */
inline void StepPitches(const ChunkKernelSet& kernels, const float* pitch, int count,
                        float last_pitch, PitchSteps& steps) {
  alignas(16) float scaled[kPitchChunk];
  const __m128d ten = _mm_set1_pd(10.0);
  for (int i = 0; i < count; i += 2) {
    const __m128 pair =
        i + 1 < count
            ? _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pitch + i)))
            : _mm_load_ss(pitch + i);
    _mm_storel_pi(reinterpret_cast<__m64*>(scaled + i),
                  _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(pair), ten)));
  }
  alignas(32) double exponents[kPitchChunk];
  int applied = 0;
  for (int i = 0; i < count; ++i) {
    const float p = scaled[i];
    int32_t change = PitchSteps::kKeep;
    if (std::fabs(static_cast<double>(p) - last_pitch) > kPitchThreshold) {
      if (std::fabs(static_cast<double>(p) - 5.0) > kPitchThreshold) {
        last_pitch = p;
        exponents[applied] = static_cast<double>(p) - 5.0;
        change = applied++;
      } else {
        last_pitch = 5.0f;  // close to the recorded speed: exactly it
        change = PitchSteps::kRecordedSpeed;
      }
    }
    steps.change[i] = change;
    steps.last_pitch[i] = last_pitch;
  }
  for (int spare = applied; spare % 4 != 0; ++spare) exponents[spare] = 0.0;
  kernels.powers_of_two(exponents, applied, steps.powers);
}

/** The signed rate over the frames of a PitchSteps, frame by frame, with
 *  the sign from the direction on every frame. */
struct SteppedRate {
  const PitchSteps& steps;
  float rate;
  bool forward;

  float Next(int i) {
    const int32_t change = steps.change[i];
    if (change >= 0) {
      rate = steps.powers[change];
    } else if (change == PitchSteps::kRecordedSpeed) {
      rate = 1.0f;
    }
    if (forward ? !(rate > 0.0f) : rate > 0.0f) rate = -rate;
    return rate;
  }
};

}  // namespace sampler
