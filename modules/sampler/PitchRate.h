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

/** What a run of frames whose Pitch moves does to the pitch applied and the
 *  rate, worked out before the playhead moves: the pitches first, then the
 *  powers of two of only the frames that apply a new pitch, on vectors, then
 *  each frame's signed rate. */
struct PitchSteps {
  float last_pitch[kPitchChunk];  // the pitch applied once the frame is done
  float rate[kPitchChunk];        // the frame's signed rate
};

/** Fills `steps` for `count` (at most kPitchChunk) Pitch samples, starting
 *  from the pitch applied before them, with the powers from `kernels`. The
 *  pitch applied changes when p = Pitch x 10 (rounded to float) lies beyond
 *  the threshold from it: to p, or near the recorded speed to exactly 5.0.
 *  A NaN changes nothing. Four frames that each apply their own p, as under
 *  a Pitch that moves fast, are told apart on vectors; the others go frame
 *  by frame. */
inline void StepPitches(const ChunkKernelSet& kernels, const float* pitch, int count,
                        float last_pitch, float rate, bool forward, PitchSteps& steps) {
  // What each frame does to the rate: keep it, set exactly 1.0, or take the
  // power with this index.
  constexpr int32_t kKeep = -1;
  constexpr int32_t kRecordedSpeed = -2;
  int32_t change[kPitchChunk];
  bool all_apply[kPitchChunk / 4];  // the four frames from 4g on each take the next power
  alignas(32) double exponents[kPitchChunk];
  alignas(16) float powers[kPitchChunk];
  int applied = 0;
  auto step = [&](float p, int i) __attribute__((always_inline)) {
    int32_t frame_change = kKeep;
    if (std::fabs(static_cast<double>(p) - last_pitch) > kPitchThreshold) {
      if (std::fabs(static_cast<double>(p) - 5.0) > kPitchThreshold) {
        last_pitch = p;
        exponents[applied] = static_cast<double>(p) - 5.0;
        frame_change = applied++;
      } else {
        last_pitch = 5.0f;  // close to the recorded speed: exactly it
        frame_change = kRecordedSpeed;
      }
    }
    change[i] = frame_change;
    steps.last_pitch[i] = last_pitch;
  };
  auto scale = [](float pitch_sample) __attribute__((always_inline)) {
    return static_cast<float>(static_cast<double>(pitch_sample) * 10.0);
  };

  const __m128d ten = _mm_set1_pd(10.0);
  const __m128d five = _mm_set1_pd(5.0);
  const __m128d threshold = _mm_set1_pd(kPitchThreshold);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 pitches = _mm_loadu_ps(pitch + i);
    const __m128 p = _mm_movelh_ps(
        _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(pitches), ten)),
        _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(pitches, pitches)), ten)));
    const __m128d p_low = _mm_cvtps_pd(p);
    const __m128d p_high = _mm_cvtps_pd(_mm_movehl_ps(p, p));
    // If each frame applies its p, the pitch each is measured from is the
    // frame before's p, and the chunk's pitch before for the first.
    const __m128d from_low = _mm_unpacklo_pd(_mm_set_sd(last_pitch), p_low);
    const __m128d from_high = _mm_shuffle_pd(p_low, p_high, 1);
    auto applies = [&](__m128d to, __m128d from) __attribute__((always_inline)) {
      return _mm_and_pd(_mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(to, from), magnitude), threshold),
                        _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(to, five), magnitude), threshold));
    };
    all_apply[i / 4] =
        (_mm_movemask_pd(applies(p_low, from_low)) & _mm_movemask_pd(applies(p_high, from_high))) ==
        3;
    if (all_apply[i / 4]) {
      _mm_storeu_pd(exponents + applied, _mm_sub_pd(p_low, five));
      _mm_storeu_pd(exponents + applied + 2, _mm_sub_pd(p_high, five));
      change[i] = applied;
      _mm_storeu_ps(steps.last_pitch + i, p);
      last_pitch = _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
      applied += 4;
    } else {
      alignas(16) float scaled[4];
      _mm_store_ps(scaled, p);
      for (int k = 0; k < 4; ++k) step(scaled[k], i + k);
    }
  }
  for (; i < count; ++i) step(scale(pitch[i]), i);
  for (int spare = applied; spare % 4 != 0; ++spare) exponents[spare] = 0.0;
  if (applied > 0) kernels.powers_of_two(exponents, applied, powers);

  // The signed rates. The sign follows the direction on every frame, so a
  // turn takes effect on the next one: Foreward negates a rate not above
  // zero, Reverse one above zero (a zero rate in Foreward thus alternates
  // between -0.0 and +0.0 while it holds).
  auto sign = [forward](float r) __attribute__((always_inline)) {
    return (forward ? !(r > 0.0f) : r > 0.0f) ? -r : r;
  };
  const __m128 zero = _mm_setzero_ps();
  const __m128 sign_bit = _mm_set1_ps(-0.0f);
  i = 0;
  for (; i + 4 <= count; i += 4) {
    if (all_apply[i / 4]) {
      // Four new rates: each frame's own power, signed.
      const __m128 r = _mm_loadu_ps(powers + change[i]);
      const __m128 above = _mm_cmpgt_ps(r, zero);
      const __m128 negate = forward ? _mm_andnot_ps(above, sign_bit) : _mm_and_ps(above, sign_bit);
      const __m128 signed_rate = _mm_xor_ps(r, negate);
      _mm_storeu_ps(steps.rate + i, signed_rate);
      rate = _mm_cvtss_f32(_mm_shuffle_ps(signed_rate, signed_rate, _MM_SHUFFLE(3, 3, 3, 3)));
      continue;
    }
    for (int k = i; k < i + 4; ++k) {
      if (change[k] >= 0) {
        rate = powers[change[k]];
      } else if (change[k] == kRecordedSpeed) {
        rate = 1.0f;
      }
      rate = sign(rate);
      steps.rate[k] = rate;
    }
  }
  for (; i < count; ++i) {
    if (change[i] >= 0) {
      rate = powers[change[i]];
    } else if (change[i] == kRecordedSpeed) {
      rate = 1.0f;
    }
    rate = sign(rate);
    steps.rate[i] = rate;
  }
}

}  // namespace sampler
