// The signed rates of a chunk of frames whose Pitch moves, worked out before
// the playhead moves over them, four frames at a time on a kernel set's
// vectors.
#pragma once

#include <emmintrin.h>

#include "ChunkKernels.h"
#include "PitchRate.h"

namespace sampler {

/** PitchValue of four Pitch samples. */
inline __m128 PitchValues(__m128 pitch) { return _mm_mul_ps(pitch, _mm_set1_ps(10.0f)); }

/** Fills `steps` for `count` (at most kPitchChunk) Pitch samples from the
 *  pitch applied and the signed rate before them, as FollowPitch and
 *  SignedRate do frame by frame. Four frames at a time go first to
 *  `four_rates(pitch, before, &p, &powers)`, an instruction set's test of
 *  whether each of the four applies its own p = PitchValue(Pitch) with a
 *  power of two that is a normal float (then the pitch each is measured
 *  from is the frame before's p, and the last lane of `before` for the
 *  first): it sets their four p, and when they all do, their four powers.
 *  Other frames are followed one by one. Inlined into each kernel set's
 *  function, so it is compiled for that set. */
template <class FourRates>
__attribute__((always_inline)) inline void StepPitchesWith(FourRates four_rates, const float* pitch,
                                                           int count, float last_pitch, float rate,
                                                           bool forward, PitchSteps& steps) {
  auto follow = [&](float p, int i) __attribute__((always_inline)) {
    FollowPitch(p, last_pitch, rate);
    rate = SignedRate(rate, forward);
    steps.rate[i] = rate;
    steps.last_pitch[i] = last_pitch;
  };
  auto last_lane = [](__m128 four) __attribute__((always_inline)) {
    return _mm_cvtss_f32(_mm_shuffle_ps(four, four, _MM_SHUFFLE(3, 3, 3, 3)));
  };
  // A normal power of two is above zero, so its signed rate (SignedRate) is
  // itself going Foreward, and negated in Reverse.
  const __m128 reverse_sign = forward ? _mm_setzero_ps() : _mm_set1_ps(-0.0f);
  // The pitch applied and the rate are carried in the last lanes of these
  // while frames go four at a time.
  __m128 before = _mm_set1_ps(last_pitch);
  __m128 rates = _mm_set1_ps(rate);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 p;
    __m128 powers;
    if (four_rates(pitch + i, before, &p, &powers)) {
      rates = _mm_xor_ps(powers, reverse_sign);
      before = p;
      _mm_storeu_ps(steps.rate + i, rates);
      _mm_storeu_ps(steps.last_pitch + i, p);
      continue;
    }
    last_pitch = last_lane(before);
    rate = last_lane(rates);
    alignas(16) float each[4];
    _mm_store_ps(each, p);
    for (int k = 0; k < 4; ++k) follow(each[k], i + k);
    before = _mm_set1_ps(last_pitch);
    rates = _mm_set1_ps(rate);
  }
  last_pitch = last_lane(before);
  rate = last_lane(rates);
  for (; i < count; ++i) follow(PitchValue(pitch[i]), i);
}

/** The rates of a chunk with `kernels`: StepPitchesWith on its vectors. */
inline void StepPitches(const ChunkKernelSet& kernels, const float* pitch, int count,
                        float last_pitch, float rate, bool forward, PitchSteps& steps) {
  kernels.step_pitches(pitch, count, last_pitch, rate, forward, steps);
}

}  // namespace sampler
