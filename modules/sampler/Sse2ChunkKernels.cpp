// The chunk kernels on SSE2, the baseline of every x86 build: two doubles per
// vector, so the powers go two at a time and the interpolation four frames
// at a time in two halves.
#include "ChunkKernels.h"

#if defined(SAMPLER_X86_KERNELS)

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "FramePairs.h"
#include "MovingPitchRates.h"
#include "PowerOfTwo.h"

namespace sampler {

namespace {

/** PowerOfTwoAsFloat of both lanes of `exponents`, each with
 *  -125 < exponent < 127, in the low two lanes: the same operations in the
 *  same order, two at a time. A lane in doubt takes NearestDoublePowerOfTwo. */
__attribute__((always_inline)) inline __m128 PowersOfTwoInRange(__m128d exponents) {
  using namespace power_of_two;
  const __m128d rounder = _mm_set1_pd(kRounder);
  const __m128d shifted = _mm_add_pd(exponents, rounder);
  const __m128d t = _mm_sub_pd(exponents, _mm_sub_pd(shifted, rounder));
  const __m128i shifted_bits = _mm_castpd_si128(shifted);
  const int j0 = _mm_cvtsi128_si32(shifted_bits) & 255;
  const int j1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(shifted_bits, shifted_bits)) & 255;
  const __m128i exponent_field =
      _mm_slli_epi64(_mm_srli_epi64(shifted_bits, kStepBits), kExponentPosition);
  const __m128d step_power = _mm_castsi128_pd(
      _mm_add_epi64(_mm_castpd_si128(_mm_setr_pd(kTable[j0], kTable[j1])), exponent_field));
  const __m128d cubic = _mm_mul_pd(
      t, _mm_add_pd(_mm_set1_pd(kC1),
                    _mm_mul_pd(t, _mm_add_pd(_mm_set1_pd(kC2), _mm_mul_pd(t, _mm_set1_pd(kC3))))));
  const __m128d power = _mm_add_pd(step_power, _mm_mul_pd(step_power, cubic));
  __m128 powers = _mm_cvtpd_ps(power);

  // The masked sum keeps nothing in the high 32 bits of a lane, so comparing
  // 32-bit halves with halfway (low) and zero (high) decides on the low half.
  const __m128i in_doubt = _mm_cmpeq_epi32(
      _mm_and_si128(_mm_add_epi64(_mm_castpd_si128(power),
                                  _mm_set1_epi64x(static_cast<int64_t>(kDoubtUnits))),
                    _mm_set1_epi64x(static_cast<int64_t>(kDoubtMask))),
      _mm_set1_epi64x(static_cast<int64_t>(kHalfway)));
  // One bit per 32-bit half; the low half of each 64-bit lane counts.
  const int doubt_lanes = _mm_movemask_ps(_mm_castsi128_ps(in_doubt)) & 5;
  if (__builtin_expect(doubt_lanes != 0, 0)) {
    alignas(16) double lanes[2];
    alignas(16) float out[4];
    _mm_store_pd(lanes, exponents);
    _mm_store_ps(out, powers);
    for (int lane = 0; lane < 2; ++lane) {
      if ((doubt_lanes >> (2 * lane) & 1) != 0)
        out[lane] = static_cast<float>(NearestDoublePowerOfTwo(lanes[lane]));
    }
    powers = _mm_load_ps(out);
  }
  return powers;
}

void PowersOfTwo(const double* exponents, int count, float* out) {
  for (int k = 0; k < count; k += 2) {
    const __m128d two = _mm_loadu_pd(exponents + k);
    const __m128d in_range =
        _mm_and_pd(_mm_cmpgt_pd(two, _mm_set1_pd(-125.0)), _mm_cmplt_pd(two, _mm_set1_pd(127.0)));
    if (_mm_movemask_pd(in_range) == 3) {
      _mm_storel_pi(reinterpret_cast<__m64*>(out + k), PowersOfTwoInRange(two));
    } else {
      for (int lane = 0; lane < 2; ++lane) out[k + lane] = PowerOfTwoAsFloat(exponents[k + lane]);
    }
  }
}

/** The ring interpolated at positions[0..count), each from +0.0 to the
 *  ring's end, into out[]; with `kMix` the input sample in[i] is added, as
 *  the monitor mixes it. */
template <bool kMix>
void InterpolateAt(const PlayRegion& region, const float* positions, int count, const float* in,
                   float* out) {
  const float* const ring = region.buffer;
  const __m128i mask = _mm_set1_epi32(region.mask);
  const __m128d one_d = _mm_set1_pd(1.0);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 position = _mm_loadu_ps(positions + i);
    const __m128i whole = _mm_cvttps_epi32(position);
    const __m128 fraction = FractionOfPositions(position, whole);
    __m128 before;
    __m128 after;
    ReadFramePairs(ring, _mm_and_si128(whole, mask), mask, &before, &after);
    // (1 - f) * before + f * after, in double
    const __m128d f_low = _mm_cvtps_pd(fraction);
    const __m128d f_high = _mm_cvtps_pd(_mm_movehl_ps(fraction, fraction));
    const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one_d, f_low), _mm_cvtps_pd(before)),
                                   _mm_mul_pd(f_low, _mm_cvtps_pd(after)));
    const __m128d high = _mm_add_pd(
        _mm_mul_pd(_mm_sub_pd(one_d, f_high), _mm_cvtps_pd(_mm_movehl_ps(before, before))),
        _mm_mul_pd(f_high, _mm_cvtps_pd(_mm_movehl_ps(after, after))));
    __m128 sample = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    if (kMix) sample = _mm_add_ps(_mm_loadu_ps(in + i), sample);
    _mm_storeu_ps(out + i, sample);
  }
  for (; i < count; ++i) {
    const float position = positions[i];
    const int32_t whole = static_cast<int32_t>(position);
    const double fraction = static_cast<float>(static_cast<double>(position) - whole);
    const double before = ring[whole & region.mask];
    const double after = ring[(whole + 1) & region.mask];
    const float sample = static_cast<float>((1.0 - fraction) * before + fraction * after);
    out[i] = kMix ? in[i] + sample : sample;
  }
}

void Interpolate(const PlayRegion& region, const float* positions, int count, float* out) {
  InterpolateAt<false>(region, positions, count, nullptr, out);
}

void InterpolateMixed(const PlayRegion& region, const float* positions, int count, const float* in,
                      float* out) {
  InterpolateAt<true>(region, positions, count, in, out);
}

/** Whether each of four frames applies its own p, its power of two a normal
 *  float, or holds (MovingPitchRates.h): sets their p and, when each does,
 *  their powers of two and whether the first holds. */
__attribute__((always_inline)) inline bool FourRates(const float* pitch, __m128 before,
                                                     __m128* p_out, __m128* powers,
                                                     bool* first_holds) {
  const __m128d five = _mm_set1_pd(5.0);
  const __m128d threshold = _mm_set1_pd(kPitchThreshold);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  bool tiny;
  const __m128 p = PitchValues(_mm_loadu_ps(pitch), &tiny);
  *p_out = p;
  if (tiny) return false;
  // The pitches measured from: the last lane of `before`, then p[0..2].
  const __m128 before_and_first = _mm_shuffle_ps(before, p, _MM_SHUFFLE(0, 0, 3, 3));
  const __m128 from = _mm_shuffle_ps(before_and_first, p, _MM_SHUFFLE(2, 1, 2, 0));
  auto applies = [&](__m128 to_floats, __m128 from_floats, __m128d * exponents)
      __attribute__((always_inline)) {
    const __m128d to = _mm_cvtps_pd(to_floats);
    *exponents = _mm_sub_pd(to, five);
    const __m128d distance = _mm_and_pd(*exponents, magnitude);
    const int applying = _mm_movemask_pd(_mm_and_pd(
        _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(to, _mm_cvtps_pd(from_floats)), magnitude), threshold),
        _mm_cmpgt_pd(distance, threshold)));
    const int in_range = _mm_movemask_pd(_mm_cmplt_pd(distance, _mm_set1_pd(125.0)));
    return applying | in_range << 4;  // both lanes' bits, in range four bits up
  };
  __m128d exponents_low;
  __m128d exponents_high;
  const int low = applies(p, from, &exponents_low);
  const int high = applies(_mm_movehl_ps(p, p), _mm_movehl_ps(from, from), &exponents_high);
  const int both = low | high << 2;
  const int holding = HoldingFrames(p, from);
  if ((((both & 15) | holding) & both >> 4) != 15) return false;
  *first_holds = (holding & 1) != 0;
  *powers = _mm_movelh_ps(PowersOfTwoInRange(exponents_low), PowersOfTwoInRange(exponents_high));
  return true;
}

void StepPitches(const float* pitch, int count, float last_pitch, float rate, bool forward,
                 PitchSteps& steps) {
  struct Four {
    bool operator()(const float* four, __m128 before, __m128* p, __m128* powers,
                    bool* first_holds) const {
      return FourRates(four, before, p, powers, first_holds);
    }
  };
  StepPitchesWith(Four{}, pitch, count, last_pitch, rate, forward, steps);
}

}  // namespace

const ChunkKernelSet kSse2ChunkKernels = {"sse2", PowersOfTwo, StepPitches, Interpolate,
                                          InterpolateMixed};

}  // namespace sampler

#endif  // SAMPLER_X86_KERNELS
