// The chunk kernels on AVX2, chosen at run time where the processor has it:
// four doubles per vector, so the powers and the interpolation go four frames
// at a time. The functions carry their own target attribute, so the rest of
// the library stays runnable on any SSE2 processor. No FMA: every product
// and sum is rounded on its own, as in the one-frame forms.
#include <immintrin.h>

#include <cstdint>

#include "ChunkKernels.h"
#include "PitchRate.h"
#include "FramePairs.h"
#include "PowerOfTwo.h"

#define SAMPLER_AVX2 __attribute__((target("avx2")))

namespace sampler {

namespace {

/** PowerOfTwoAsFloat of the four lanes of `exponents` into out[0..3]: the
 *  same operations in the same order. A lane out of the normal range or in
 *  doubt takes the one-at-a-time form, and pow. */
SAMPLER_AVX2 void PowersOfTwoAsFloat(__m256d exponents, float* out) {
  using namespace power_of_two;
  const __m256d rounder = _mm256_set1_pd(0x1.8p44);
  const __m256d shifted = _mm256_add_pd(exponents, rounder);
  const __m256d t = _mm256_sub_pd(exponents, _mm256_sub_pd(shifted, rounder));
  // steps + 1023 * 256 is positive for every exponent in range, so a logical
  // shift gives n + 1023, and its low byte is j.
  const __m256i steps =
      _mm256_sub_epi64(_mm256_castpd_si256(shifted), _mm256_castpd_si256(rounder));
  const __m256i biased = _mm256_add_epi64(steps, _mm256_set1_epi64x(1023 * 256));
  const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(biased, 8), 52));
  const __m256i j = _mm256_and_si256(steps, _mm256_set1_epi64x(255));
  const __m256d step_power = _mm256_mul_pd(_mm256_i64gather_pd(kTable, j, 8), scale);
  const __m256d t2 = _mm256_mul_pd(t, t);
  const __m256d polynomial = _mm256_add_pd(
      _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(_mm256_set1_pd(kC1), t)),
      _mm256_mul_pd(t2,
                    _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(kC2), _mm256_mul_pd(_mm256_set1_pd(kC3), t)),
                                  _mm256_mul_pd(t2, _mm256_set1_pd(kC4)))));
  const __m256d power = _mm256_mul_pd(step_power, polynomial);
  _mm_storeu_ps(out, _mm256_cvtpd_ps(power));

  // In range: -125 < exponent < 127 (false for NaN). In doubt: the 29
  // dropped bits within kDoubtUnits of halfway.
  const __m256d in_range =
      _mm256_and_pd(_mm256_cmp_pd(exponents, _mm256_set1_pd(-125.0), _CMP_GT_OQ),
                    _mm256_cmp_pd(exponents, _mm256_set1_pd(127.0), _CMP_LT_OQ));
  const __m256i from_halfway = _mm256_sub_epi64(
      _mm256_and_si256(_mm256_castpd_si256(power), _mm256_set1_epi64x(0x1FFFFFFF)),
      _mm256_set1_epi64x(0x10000000 - static_cast<int64_t>(kDoubtUnits)));
  const __m256i in_doubt = _mm256_andnot_si256(
      _mm256_cmpgt_epi64(_mm256_setzero_si256(), from_halfway),
      _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<int64_t>(2 * kDoubtUnits + 1)),
                         from_halfway));
  const int range_lanes = _mm256_movemask_pd(in_range);
  const int doubt_lanes = _mm256_movemask_pd(_mm256_castsi256_pd(in_doubt));
  if (__builtin_expect(range_lanes != 15 || doubt_lanes != 0, 0)) {
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, exponents);
    for (int lane = 0; lane < 4; ++lane) {
      if ((range_lanes >> lane & 1) == 0 || (doubt_lanes >> lane & 1) != 0)
        out[lane] = PowerOfTwoAsFloat(lanes[lane]);
    }
  }
}

SAMPLER_AVX2 void PowersOfTwo(const double* exponents, int count, float* out) {
  for (int k = 0; k < count; k += 4) PowersOfTwoAsFloat(_mm256_loadu_pd(exponents + k), out + k);
}

/** Four frames: (1 - f) * before + f * after in double, f = position -
 *  whole in double rounded to float, as StepPlayhead reads the ring. (The
 *  ring frames come from plain loads: on the processors measured, the
 *  gather instructions were slower.) */
SAMPLER_AVX2 inline __m128 InterpolateFour(const float* ring, __m128i mask, __m128 position) {
  const __m128i whole = _mm_cvttps_epi32(position);
  const __m128 fraction =
      _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_cvtps_pd(position), _mm256_cvtepi32_pd(whole)));
  __m128 before;
  __m128 after;
  ReadFramePairs(ring, _mm_and_si128(whole, mask), mask, &before, &after);
  const __m256d f = _mm256_cvtps_pd(fraction);
  const __m256d sample =
      _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), f), _mm256_cvtps_pd(before)),
                    _mm256_mul_pd(f, _mm256_cvtps_pd(after)));
  return _mm256_cvtpd_ps(sample);
}

template <bool kMix>
SAMPLER_AVX2 void InterpolateAt(const PlayRegion& region, const float* positions, int count,
                                const float* in, float* out) {
  const __m128i mask = _mm_set1_epi32(region.mask);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 sample = InterpolateFour(region.buffer, mask, _mm_loadu_ps(positions + i));
    if (kMix) sample = _mm_add_ps(_mm_loadu_ps(in + i), sample);
    _mm_storeu_ps(out + i, sample);
  }
  if (i < count) {
    // The last one to three frames through a padded copy of the positions.
    alignas(16) float tail_positions[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    alignas(16) float tail[4];
    for (int k = 0; i + k < count; ++k) tail_positions[k] = positions[i + k];
    _mm_store_ps(tail, InterpolateFour(region.buffer, mask, _mm_load_ps(tail_positions)));
    for (int k = 0; i + k < count; ++k) out[i + k] = kMix ? in[i + k] + tail[k] : tail[k];
  }
}

SAMPLER_AVX2 void Interpolate(const PlayRegion& region, const float* positions, int count,
                              float* out) {
  InterpolateAt<false>(region, positions, count, nullptr, out);
}

SAMPLER_AVX2 void InterpolateMixed(const PlayRegion& region, const float* positions, int count,
                                   const float* in, float* out) {
  InterpolateAt<true>(region, positions, count, in, out);
}

/** Whether each of four frames applies its own p (PitchRate.h); writes
 *  their p and, for when they do, their exponents p - 5. */
SAMPLER_AVX2 inline bool FourApply(const float* pitch, float last_pitch, float* p_out,
                                   double* exponents) {
  const __m256d five = _mm256_set1_pd(5.0);
  const __m256d threshold = _mm256_set1_pd(kPitchThreshold);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128 p =
      _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(pitch)), _mm256_set1_pd(10.0)));
  _mm_store_ps(p_out, p);
  const __m256d to = _mm256_cvtps_pd(p);
  _mm256_storeu_pd(exponents, _mm256_sub_pd(to, five));
  const __m256d from = _mm256_blend_pd(_mm256_permute4x64_pd(to, _MM_SHUFFLE(2, 1, 0, 0)),
                                       _mm256_set1_pd(last_pitch), 1);
  const __m256d applies = _mm256_and_pd(
      _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(to, from), magnitude), threshold, _CMP_GT_OQ),
      _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(to, five), magnitude), threshold, _CMP_GT_OQ));
  return _mm256_movemask_pd(applies) == 15;
}

SAMPLER_AVX2 int ScanPitches(const float* pitch, int count, float& last_pitch,
                             float* last_pitches, PitchScan& scan) {
  struct Four {
    SAMPLER_AVX2 bool operator()(const float* four, float before, float* p,
                                 double* exponents) const {
      return FourApply(four, before, p, exponents);
    }
  };
  return ScanPitchesWith(Four{}, pitch, count, last_pitch, last_pitches, scan);
}

}  // namespace

const ChunkKernelSet kAvx2ChunkKernels = {"avx2", PowersOfTwo, ScanPitches, Interpolate,
                                          InterpolateMixed};

}  // namespace sampler
