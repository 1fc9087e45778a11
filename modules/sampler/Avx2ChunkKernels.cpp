// The chunk kernels on AVX2, chosen at run time where the processor has it:
// four doubles per vector, so the powers and the interpolation go four frames
// at a time. The functions carry their own target attribute, so the rest of
// the library stays runnable on any SSE2 processor. No FMA: every product
// and sum is rounded on its own, as in the one-frame forms.
#include "ChunkKernels.h"

#if defined(SAMPLER_X86_KERNELS)

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "FramePairs.h"
#include "MovingPitchRates.h"
#include "PowerOfTwo.h"

#define SAMPLER_AVX2 __attribute__((target("avx2")))

namespace sampler {

namespace {

// Constants as whole vectors the compiler cannot see into. Otherwise, short
// of registers in the loops, it rebuilds each one in every pass with a
// broadcast from memory, which takes a slot of the vector units the loops
// are bound by; an opaque value it keeps, or reloads whole from the stack as
// an operand, which takes a load port alone.
SAMPLER_AVX2 __attribute__((always_inline)) inline __m256d Splat(double x) {
  __m256d v = _mm256_set1_pd(x);
  __asm__("" : "+x"(v));
  return v;
}
SAMPLER_AVX2 __attribute__((always_inline)) inline __m256i SplatBits(int64_t x) {
  __m256i v = _mm256_set1_epi64x(x);
  __asm__("" : "+x"(v));
  return v;
}

/** PowerOfTwoAsFloat of the four lanes of `exponents`, each with
 *  -125 < exponent < 127: the same operations in the same order. A lane in
 *  doubt takes NearestDoublePowerOfTwo. */
SAMPLER_AVX2 __attribute__((always_inline)) inline __m128 PowersOfTwoInRange(__m256d exponents) {
  using namespace power_of_two;
  const __m256d rounder = Splat(kRounder);
  const __m256d shifted = _mm256_add_pd(exponents, rounder);
  const __m256d t = _mm256_sub_pd(exponents, _mm256_sub_pd(shifted, rounder));
  const __m256i shifted_bits = _mm256_castpd_si256(shifted);
  const __m256i j = _mm256_and_si256(shifted_bits, SplatBits(255));
  const __m256i exponent_field =
      _mm256_slli_epi64(_mm256_srli_epi64(shifted_bits, kStepBits), kExponentPosition);
  const __m256d step_power = _mm256_castsi256_pd(_mm256_add_epi64(
      _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kTable), j, 8), exponent_field));
  const __m256d cubic = _mm256_mul_pd(
      t, _mm256_add_pd(Splat(kC1),
                       _mm256_mul_pd(t, _mm256_add_pd(Splat(kC2), _mm256_mul_pd(t, Splat(kC3))))));
  const __m256d power = _mm256_add_pd(step_power, _mm256_mul_pd(step_power, cubic));
  __m128 powers = _mm256_cvtpd_ps(power);

  const __m256i in_doubt = _mm256_cmpeq_epi64(
      _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(power),
                                        SplatBits(static_cast<int64_t>(kDoubtUnits))),
                       SplatBits(static_cast<int64_t>(kDoubtMask))),
      SplatBits(static_cast<int64_t>(kHalfway)));
  const int doubt_lanes = _mm256_movemask_pd(_mm256_castsi256_pd(in_doubt));
  if (__builtin_expect(doubt_lanes != 0, 0)) {
    alignas(32) double lanes[4];
    alignas(16) float out[4];
    _mm256_store_pd(lanes, exponents);
    _mm_store_ps(out, powers);
    for (int lane = 0; lane < 4; ++lane) {
      if ((doubt_lanes >> lane & 1) != 0)
        out[lane] = static_cast<float>(NearestDoublePowerOfTwo(lanes[lane]));
    }
    powers = _mm_load_ps(out);
  }
  return powers;
}

SAMPLER_AVX2 void PowersOfTwo(const double* exponents, int count, float* out) {
  for (int k = 0; k < count; k += 4) {
    const __m256d four = _mm256_loadu_pd(exponents + k);
    const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(four, Splat(-125.0), _CMP_GT_OQ),
                                           _mm256_cmp_pd(four, Splat(127.0), _CMP_LT_OQ));
    if (_mm256_movemask_pd(in_range) == 15) {
      _mm_storeu_ps(out + k, PowersOfTwoInRange(four));
    } else {
      for (int lane = 0; lane < 4; ++lane) out[k + lane] = PowerOfTwoAsFloat(exponents[k + lane]);
    }
  }
}

/** Four frames: (1 - f) * before + f * after in double, f = position -
 *  whole, as StepPlayhead reads the ring (FractionOfPositions). (The ring
 *  frames come from plain loads: on the processors measured, the gather
 *  instructions were slower.) */
SAMPLER_AVX2 inline __m128 InterpolateFour(const float* ring, __m128i mask, __m128 position) {
  const __m128i whole = _mm_cvttps_epi32(position);
  const __m128 fraction = FractionOfPositions(position, whole);
  __m128 before;
  __m128 after;
  ReadFramePairs(ring, _mm_and_si128(whole, mask), mask, &before, &after);
  const __m256d f = _mm256_cvtps_pd(fraction);
  const __m256d sample =
      _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(Splat(1.0), f), _mm256_cvtps_pd(before)),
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

/** Whether each of four frames applies its own p, its power of two a normal
 *  float, or holds (MovingPitchRates.h): sets their p and, when each does,
 *  their powers of two and whether the first holds. */
SAMPLER_AVX2 __attribute__((always_inline)) inline bool FourRates(const float* pitch, __m128 before,
                                                                  __m128* p_out, __m128* powers,
                                                                  bool* first_holds) {
  const __m256d magnitude = _mm256_castsi256_pd(SplatBits(0x7FFFFFFFFFFFFFFF));
  const __m256d threshold = Splat(kPitchThreshold);
  bool tiny;
  const __m128 p = PitchValues(_mm_loadu_ps(pitch), &tiny);
  *p_out = p;
  if (tiny) return false;
  const __m128 from =
      _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(p), _mm_castps_si128(before), 12));
  const __m256d to = _mm256_cvtps_pd(p);
  const __m256d exponents = _mm256_sub_pd(to, Splat(5.0));
  const __m256d distance = _mm256_and_pd(exponents, magnitude);
  const __m256d applies = _mm256_and_pd(
      _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(to, _mm256_cvtps_pd(from)), magnitude), threshold,
                    _CMP_GT_OQ),
      _mm256_cmp_pd(distance, threshold, _CMP_GT_OQ));
  const int in_range = _mm256_movemask_pd(_mm256_cmp_pd(distance, Splat(125.0), _CMP_LT_OQ));
  const int holding = HoldingFrames(p, from);
  if (((_mm256_movemask_pd(applies) | holding) & in_range) != 15) return false;
  *first_holds = (holding & 1) != 0;
  *powers = PowersOfTwoInRange(exponents);
  return true;
}

SAMPLER_AVX2 void StepPitches(const float* pitch, int count, float last_pitch, float rate,
                              bool forward, PitchSteps& steps) {
  struct Four {
    SAMPLER_AVX2 bool operator()(const float* four, __m128 before, __m128* p, __m128* powers,
                                 bool* first_holds) const {
      return FourRates(four, before, p, powers, first_holds);
    }
  };
  StepPitchesWith(Four{}, pitch, count, last_pitch, rate, forward, steps);
}

}  // namespace

const ChunkKernelSet kAvx2ChunkKernels = {"avx2", PowersOfTwo, StepPitches, Interpolate,
                                          InterpolateMixed};

}  // namespace sampler

#endif  // SAMPLER_X86_KERNELS
