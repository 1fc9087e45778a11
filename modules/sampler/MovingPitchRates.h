// The signed rates of a chunk of frames whose Pitch moves, worked out before
// the playhead moves over them, four frames at a time on a kernel set's
// vectors.
#pragma once

#include "ChunkKernels.h"
#include "PitchRate.h"

#if defined(SAMPLER_X86_KERNELS)
#include <emmintrin.h>
#endif

namespace sampler {

#if defined(SAMPLER_X86_KERNELS)

/** PitchValue of four Pitch samples, and whether any of them is so small
 *  (below 2^-122, zero included) that its p could be denormal. The float
 *  product has the same bits as the double one rounded, and four frames at
 *  a time, in the loop the playback is bound by, it costs a fraction of the
 *  conversions; but where it rounds to a denormal it is slow on the
 *  processors measured, so such Pitch samples take the double product. */
inline __m128 PitchValues(__m128 pitch, bool* tiny) {
  const __m128 small =
      _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), pitch), _mm_set1_ps(0x1p-122f));
  *tiny = _mm_movemask_ps(small) != 0;
  if (__builtin_expect(*tiny, 0)) {
    const __m128d ten = _mm_set1_pd(10.0);
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(pitch), ten)),
                         _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(pitch, pitch)), ten)));
  }
  return _mm_mul_ps(pitch, _mm_set1_ps(10.0f));
}

/** The frames of four whose p holds the bits of the one it is measured
 *  from, one bit each. Bits, not values: -0.0 after +0.0 moves by nothing
 *  but is not the pitch applied. */
inline int HoldingFrames(__m128 p, __m128 from) {
  return _mm_movemask_ps(
      _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(p), _mm_castps_si128(from))));
}

/** The last lane of four. */
inline float LastLane(__m128 four) {
  return _mm_cvtss_f32(_mm_shuffle_ps(four, four, _MM_SHUFFLE(3, 3, 3, 3)));
}

/** Whether `rate` and the first lane of `four` hold the same bits. */
inline bool SameBitsAsFirstLane(float rate, __m128 four) {
  const __m128i first = _mm_castps_si128(_mm_set_ss(rate));
  return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(first, _mm_castps_si128(four)))) & 1) !=
         0;
}

/** Fills `steps` for `count` (at most kPitchChunk) Pitch samples from the
 *  pitch applied and the signed rate before them, as FollowPitch and
 *  SignedRate do frame by frame.
 *
 *  Four frames at a time go first to `four_rates(pitch, before, &p, &powers,
 *  &first_holds)`, an instruction set's test of whether each of the four,
 *  its p = PitchValue(Pitch) in the range whose power of two is a normal
 *  float, either applies that p or holds: its p has the bits of the one it
 *  is measured from (HoldingFrames). The one measured from is the frame
 *  before's p, and the last lane of `before` for the first. It sets their
 *  four p and, when every frame applies or holds, the four powers of those
 *  p. A frame that holds changes nothing: its rate is SignedRate of the
 *  frame before's. Where that frame applied the same p, its signed power is
 *  that rate, already settled in sign (a normal power is above zero), and
 *  so along a run of holds. So the four signed powers are the four rates,
 *  unless the first frame holds: then its signed power must equal
 *  SignedRate of the rate carried in, which is checked. Other frames are
 *  followed one by one. Inlined into each kernel set's function, so it is
 *  compiled for that set. */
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
    bool first_holds;
    if (four_rates(pitch + i, before, &p, &powers, &first_holds)) {
      const __m128 signed_rates = _mm_xor_ps(powers, reverse_sign);
      if (!first_holds || SameBitsAsFirstLane(SignedRate(LastLane(rates), forward), signed_rates)) {
        rates = signed_rates;
        before = p;
        _mm_storeu_ps(steps.rate + i, rates);
        _mm_storeu_ps(steps.last_pitch + i, p);
        continue;
      }
    }
    last_pitch = LastLane(before);
    rate = LastLane(rates);
    alignas(16) float each[4];
    _mm_store_ps(each, p);
    for (int k = 0; k < 4; ++k) follow(each[k], i + k);
    before = _mm_set1_ps(last_pitch);
    rates = _mm_set1_ps(rate);
  }
  last_pitch = LastLane(before);
  rate = LastLane(rates);
  for (; i < count; ++i) follow(PitchValue(pitch[i]), i);
}

#endif  // SAMPLER_X86_KERNELS

/** The rates of a chunk with `kernels`: StepPitchesWith on its vectors. */
inline void StepPitches(const ChunkKernelSet& kernels, const float* pitch, int count,
                        float last_pitch, float rate, bool forward, PitchSteps& steps) {
  kernels.step_pitches(pitch, count, last_pitch, rate, forward, steps);
}

}  // namespace sampler
