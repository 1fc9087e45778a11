// The playback rate from "Pitch": 2^(p - 5) for p = Pitch x 10, changed only
// when p moves past a threshold from the pitch last applied, and near the
// recorded speed snapped to exactly 1.0.
#pragma once

#include <emmintrin.h>

#include <cmath>

#include "PowerOfTwo.h"

namespace sampler {

// A pitch step must exceed this to change the rate: the double nearest the
// decimal 0.0069555500567188, which is not 2^0.01 - 1 itself.
constexpr double kPitchThreshold = 0.0069555500567188;

/** The pitch applied and the signed rate, followed frame by frame. */
struct PitchFollower {
  float last_pitch;  // ten times the Pitch signal last applied (5.0: recorded speed)
  float rate;        // signed: positive Foreward, negative Reverse
  bool forward;

  /** One frame: `p` is Pitch x 10 rounded to float and `magnitude` the
   *  rate it gives, 2^(p - 5) (only read when p is applied). */
  float Follow(float p, float magnitude) {
    if (std::fabs(static_cast<double>(p) - last_pitch) > kPitchThreshold) {
      if (std::fabs(static_cast<double>(p) - 5.0) > kPitchThreshold) {
        last_pitch = p;
        rate = magnitude;
      } else {
        last_pitch = 5.0f;  // close to the recorded speed: exactly it
        rate = 1.0f;
      }
    }
    // The sign follows the direction on every frame, so a turn takes effect
    // on the next one.
    if (forward ? !(rate > 0.0f) : rate > 0.0f) rate = -rate;
    return rate;
  }
};

/** For each of `count` Pitch samples: p = Pitch x 10 rounded to float, and
 *  the rate 2^(p - 5) it would give, two frames at a time. Both arrays hold
 *  `count` rounded up to even. */
inline void PitchesAndRates(const float* pitch, int count, float* p, float* magnitude) {
  const __m128d ten = _mm_set1_pd(10.0);
  const __m128d five = _mm_set1_pd(5.0);
  for (int i = 0; i < count; i += 2) {
    const __m128 pair =
        i + 1 < count
            ? _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pitch + i)))
            : _mm_load_ss(pitch + i);
    const __m128 scaled = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(pair), ten));
    _mm_storel_pi(reinterpret_cast<__m64*>(p + i), scaled);
    PowersOfTwoAsFloat(_mm_sub_pd(_mm_cvtps_pd(scaled), five), magnitude + i);
  }
}

}  // namespace sampler
