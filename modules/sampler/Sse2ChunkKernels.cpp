// The chunk kernels on SSE2, the baseline of every build: two doubles per
// vector, so the powers go two at a time and the interpolation four frames
// at a time in two halves.
#include <emmintrin.h>

#include <cstdint>

#include "ChunkKernels.h"
#include "PitchRate.h"
#include "FramePairs.h"
#include "PowerOfTwo.h"

namespace sampler {

namespace {

/** PowerOfTwoAsFloat of both lanes of `exponents` into out[0] and out[1]:
 *  the same operations in the same order, two at a time. A lane out of the
 *  normal range or in doubt takes the one-at-a-time form, and pow. */
void PowersOfTwoAsFloat(__m128d exponents, float* out) {
  using namespace power_of_two;
  const __m128d rounder = _mm_set1_pd(0x1.8p44);
  const __m128d shifted = _mm_add_pd(exponents, rounder);
  const __m128d t = _mm_sub_pd(exponents, _mm_sub_pd(shifted, rounder));
  // steps + 1023 * 256 is positive for every exponent in range, so a logical
  // shift gives n + 1023, and its low byte is j.
  const __m128i steps = _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_castpd_si128(rounder));
  const __m128i biased = _mm_add_epi64(steps, _mm_set1_epi64x(1023 * 256));
  const __m128d scale = _mm_castsi128_pd(_mm_slli_epi64(_mm_srli_epi64(biased, 8), 52));
  const int j0 = _mm_cvtsi128_si32(steps) & 255;
  const int j1 = _mm_cvtsi128_si32(_mm_unpackhi_epi64(steps, steps)) & 255;
  const __m128d step_power = _mm_mul_pd(_mm_setr_pd(kTable[j0], kTable[j1]), scale);
  const __m128d t2 = _mm_mul_pd(t, t);
  const __m128d polynomial = _mm_add_pd(
      _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(kC1), t)),
      _mm_mul_pd(t2, _mm_add_pd(_mm_add_pd(_mm_set1_pd(kC2), _mm_mul_pd(_mm_set1_pd(kC3), t)),
                                _mm_mul_pd(t2, _mm_set1_pd(kC4)))));
  const __m128d power = _mm_mul_pd(step_power, polynomial);
  _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(power));

  // In range: -125 < exponent < 127 (false for NaN). In doubt: the dropped
  // bits within kDoubtUnits of halfway, tested on their low 32 bits, which
  // hold all 29.
  const __m128d in_range = _mm_and_pd(_mm_cmpgt_pd(exponents, _mm_set1_pd(-125.0)),
                                      _mm_cmplt_pd(exponents, _mm_set1_pd(127.0)));
  const __m128i from_halfway = _mm_sub_epi32(
      _mm_and_si128(_mm_castpd_si128(power), _mm_set1_epi64x(0x1FFFFFFF)),
      _mm_set1_epi64x(0x10000000 - static_cast<int64_t>(kDoubtUnits)));
  // Signed: the difference lies between -2^28 and 2^29.
  const __m128i in_doubt =
      _mm_andnot_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), from_halfway),
                       _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(2 * kDoubtUnits + 1)), from_halfway));
  const int range_lanes = _mm_movemask_pd(in_range);
  // One bit per 32-bit half; the low half of each 64-bit lane counts.
  const int doubt_lanes = _mm_movemask_ps(_mm_castsi128_ps(in_doubt));
  if (__builtin_expect(range_lanes != 3 || (doubt_lanes & 5) != 0, 0)) {
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, exponents);
    for (int lane = 0; lane < 2; ++lane) {
      if ((range_lanes >> lane & 1) == 0 || (doubt_lanes >> (2 * lane) & 1) != 0)
        out[lane] = PowerOfTwoAsFloat(lanes[lane]);
    }
  }
}

void PowersOfTwo(const double* exponents, int count, float* out) {
  for (int k = 0; k < count; k += 2) PowersOfTwoAsFloat(_mm_loadu_pd(exponents + k), out + k);
}

/** The ring interpolated at positions[0..count), each from +0.0 to the
 *  ring's end, into out[]; with `kMix` the input sample in[i] is added, as
 *  the monitor mixes it. */
template <bool kMix>
void InterpolateAt(const PlayRegion& region, const float* positions, int count,
                          const float* in, float* out) {
  const float* const ring = region.buffer;
  const __m128i mask = _mm_set1_epi32(region.mask);
  const __m128d one_d = _mm_set1_pd(1.0);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 position = _mm_loadu_ps(positions + i);
    const __m128i whole = _mm_cvttps_epi32(position);
    // fraction = position - whole, in double, rounded to float
    const __m128d whole_low = _mm_cvtepi32_pd(whole);
    const __m128d whole_high = _mm_cvtepi32_pd(_mm_shuffle_epi32(whole, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128d position_low = _mm_cvtps_pd(position);
    const __m128d position_high = _mm_cvtps_pd(_mm_movehl_ps(position, position));
    const __m128 fraction = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(position_low, whole_low)),
                                          _mm_cvtpd_ps(_mm_sub_pd(position_high, whole_high)));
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

void InterpolateMixed(const PlayRegion& region, const float* positions, int count,
                      const float* in, float* out) {
  InterpolateAt<true>(region, positions, count, in, out);
}

/** Whether each of four frames applies its own p (PitchRate.h); writes
 *  their p and, for when they do, their exponents p - 5. */
inline bool FourApply(const float* pitch, float last_pitch, float* p_out, double* exponents) {
  const __m128d ten = _mm_set1_pd(10.0);
  const __m128d five = _mm_set1_pd(5.0);
  const __m128d threshold = _mm_set1_pd(kPitchThreshold);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128 pitches = _mm_loadu_ps(pitch);
  const __m128 p = _mm_movelh_ps(
      _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(pitches), ten)),
      _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(pitches, pitches)), ten)));
  _mm_store_ps(p_out, p);
  const __m128d p_low = _mm_cvtps_pd(p);
  const __m128d p_high = _mm_cvtps_pd(_mm_movehl_ps(p, p));
  _mm_storeu_pd(exponents, _mm_sub_pd(p_low, five));
  _mm_storeu_pd(exponents + 2, _mm_sub_pd(p_high, five));
  const __m128d from_low = _mm_unpacklo_pd(_mm_set_sd(last_pitch), p_low);
  const __m128d from_high = _mm_shuffle_pd(p_low, p_high, 1);
  auto applies = [&](__m128d to, __m128d from) {
    return _mm_and_pd(_mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(to, from), magnitude), threshold),
                      _mm_cmpgt_pd(_mm_and_pd(_mm_sub_pd(to, five), magnitude), threshold));
  };
  return (_mm_movemask_pd(applies(p_low, from_low)) & _mm_movemask_pd(applies(p_high, from_high))) ==
         3;
}

int ScanPitches(const float* pitch, int count, float& last_pitch, float* last_pitches,
                PitchScan& scan) {
  struct Four {
    bool operator()(const float* four, float before, float* p, double* exponents) const {
      return FourApply(four, before, p, exponents);
    }
  };
  return ScanPitchesWith(Four{}, pitch, count, last_pitch, last_pitches, scan);
}

}  // namespace

const ChunkKernelSet kSse2ChunkKernels = {"sse2", PowersOfTwo, ScanPitches, Interpolate,
                                          InterpolateMixed};

}  // namespace sampler
