// The span kernels on four lanes of SSE2, the baseline of every x86 build.
#include "SpanKernels.h"

#if defined(PULSE_TRAIN_X86_KERNELS)

#include <emmintrin.h>

namespace pulse_train {

namespace {

constexpr int kLanes = 4;

/** The lane form of the rules in CrossingRules.h. The product is _mm_mul_ps:
 *  one single-precision rounding with gradual underflow under the IEEE
 *  default environment. Every comparison that must be false for a NaN is an
 *  ordered one; "not greater" and "not equal" are the unordered ones that a
 *  NaN passes. */
template <DetectorMode Mode>
inline __m128 LaneOutcome(__m128 prev, __m128 cur) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 magnitude_bits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 pulse = _mm_set1_ps(kPulse);

  const __m128 sign_change = _mm_cmplt_ps(_mm_mul_ps(prev, cur), zero);
  const __m128 cur_zero_or_nan = _mm_cmpngt_ps(_mm_and_ps(cur, magnitude_bits), zero);
  if (Mode == kPosPos) {
    const __m128 prev_nonzero = _mm_cmpgt_ps(_mm_and_ps(prev, magnitude_bits), zero);
    const __m128 fires = _mm_or_ps(_mm_and_ps(cur_zero_or_nan, prev_nonzero), sign_change);
    return _mm_and_ps(fires, pulse);
  }
  const __m128 crossing = _mm_or_ps(cur_zero_or_nan, sign_change);
  if (Mode == kPosOnly) {
    const __m128 from_below = _mm_cmpnge_ps(prev, zero);
    return _mm_and_ps(_mm_and_ps(crossing, from_below), pulse);
  }
  // From below (NaN included) or from above: any prev but a zero.
  const __m128 fires = _mm_and_ps(crossing, _mm_cmpneq_ps(prev, zero));
  const __m128 sign_bit = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
  const __m128 from_above_sign = _mm_and_ps(_mm_cmpgt_ps(prev, zero), sign_bit);
  return _mm_and_ps(fires, _mm_or_ps(pulse, from_above_sign));
}

template <DetectorMode Mode>
void Sse2Span(const float* input, float* output, int frames, float* prev_sample) {
  // Lane 0 of `carry` holds the sample before the next vector. It comes from
  // the previous vector's register, never from input[i - 1]: in place, that
  // memory already holds output.
  __m128 carry = _mm_load_ss(prev_sample);
  int i = 0;
  for (; i + kLanes <= frames; i += kLanes) {
    const __m128 cur = _mm_loadu_ps(input + i);
    const __m128 rotated = _mm_shuffle_ps(cur, cur, _MM_SHUFFLE(2, 1, 0, 3));  // c3 c0 c1 c2
    const __m128 prev = _mm_move_ss(rotated, carry);                           // p  c0 c1 c2
    carry = rotated;
    _mm_storeu_ps(output + i, LaneOutcome<Mode>(prev, cur));
  }
  _mm_store_ss(prev_sample, carry);
  RenderSamples<Mode>(input, output, i, frames, prev_sample);
}

}  // namespace

extern const SpanKernelSet kSse2SpanKernels = {
    "sse2", kLanes, {&Sse2Span<kPosPos>, &Sse2Span<kPosOnly>, &Sse2Span<kPosNeg>}};

}  // namespace pulse_train

#endif
