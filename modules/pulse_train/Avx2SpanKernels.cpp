// The span kernels on eight lanes of AVX2, chosen at run time where the
// processor has it. The functions carry their own target attribute, so the
// rest of the library stays runnable on any SSE2 processor.
#include "SpanKernels.h"

#if defined(PULSE_TRAIN_X86_KERNELS)

#include <immintrin.h>

#define PULSE_TRAIN_AVX2 __attribute__((target("avx2")))

namespace pulse_train {

namespace {

constexpr int kLanes = 8;

/** The rules in CrossingRules.h transcribed for eight lanes: their templates
 *  cannot take a 256-bit vector into a function of another target (clang
 *  refuses the call), so here they are written out, and the kernel tests hold
 *  them to the rules bit for bit. The predicates say what a NaN does: ordered (_OQ) ones are false for it,
 *  unordered (_UQ) ones true. "Zero or NaN" and "nonzero" are tested on the
 *  magnitude with "not greater" and "greater", not with the equal-or-unordered
 *  and not-equal-ordered predicates, which valgrind's CPU gets wrong for NaN. */
template <DetectorMode Mode>
PULSE_TRAIN_AVX2 inline __m256 LaneOutcome(__m256 prev, __m256 cur) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 magnitude_bits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 pulse = _mm256_set1_ps(kPulse);

  const __m256 sign_change = _mm256_cmp_ps(_mm256_mul_ps(prev, cur), zero, _CMP_LT_OQ);
  const __m256 cur_zero_or_nan =
      _mm256_cmp_ps(_mm256_and_ps(cur, magnitude_bits), zero, _CMP_NGT_UQ);
  if (Mode == kPosPos) {
    const __m256 prev_nonzero =
        _mm256_cmp_ps(_mm256_and_ps(prev, magnitude_bits), zero, _CMP_GT_OQ);
    const __m256 fires = _mm256_or_ps(_mm256_and_ps(cur_zero_or_nan, prev_nonzero), sign_change);
    return _mm256_and_ps(fires, pulse);
  }
  const __m256 crossing = _mm256_or_ps(cur_zero_or_nan, sign_change);
  if (Mode == kPosOnly) {
    const __m256 from_below = _mm256_cmp_ps(prev, zero, _CMP_NGE_UQ);
    return _mm256_and_ps(_mm256_and_ps(crossing, from_below), pulse);
  }
  // From below (NaN included) or from above: any prev but a zero.
  const __m256 fires = _mm256_and_ps(crossing, _mm256_cmp_ps(prev, zero, _CMP_NEQ_UQ));
  const __m256 sign_bit = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
  const __m256 from_above_sign = _mm256_and_ps(_mm256_cmp_ps(prev, zero, _CMP_GT_OQ), sign_bit);
  return _mm256_and_ps(fires, _mm256_or_ps(pulse, from_above_sign));
}

// The loop over separate buffers is bound by how fast the front end feeds it,
// so where its bytes fall matters: placed by the link alone, the Pos Only loop
// once began a 64-byte line with its closing compare-and-branch split across
// the next, and ran 60 % slower on the same bytes. Each kernel therefore starts
// on a 64-byte line, whatever code comes before it in the library, and the loop
// takes two vectors a pass, half the branches per sample.
template <DetectorMode Mode>
PULSE_TRAIN_AVX2 __attribute__((aligned(64))) void Avx2Span(const float* input, float* output,
                                                            int frames, float* prev_sample) {
  // The samples before a vector come from registers: the previous vector's
  // upper half joined to this one's lower half, shifted up by one sample. They
  // are never re-read from input[i - 1], which in place already holds output.
  // (A single cross-lane permute would do the same but costs far more here.)
  __m256 last = _mm256_broadcast_ss(prev_sample);  // its lane 7 precedes input[i]
  int i = 0;
  if (input != output && frames >= 2 * kLanes) {
    // Separate buffers: after the first vector the samples before each vector
    // are plain input, one unaligned load instead of two shuffles.
    const __m256 first = _mm256_loadu_ps(input);
    const __m256 joined = _mm256_permute2f128_ps(last, first, 0x21);
    const __m256 first_prev = _mm256_castsi256_ps(_mm256_alignr_epi8(
        _mm256_castps_si256(first), _mm256_castps_si256(joined), 12));
    _mm256_storeu_ps(output, LaneOutcome<Mode>(first_prev, first));
    // Bounded by the last vector's start, so the test is one compare.
    const int last_vector = frames - kLanes;
#pragma GCC unroll 2
    for (i = kLanes; i <= last_vector; i += kLanes) {
      const __m256 cur = _mm256_loadu_ps(input + i);
      _mm256_storeu_ps(output + i, LaneOutcome<Mode>(_mm256_loadu_ps(input + i - 1), cur));
      last = cur;
    }
  }
  for (; i + kLanes <= frames; i += kLanes) {
    const __m256 cur = _mm256_loadu_ps(input + i);
    const __m256 joined = _mm256_permute2f128_ps(last, cur, 0x21);  // l4 .. l7 c0 .. c3
    const __m256 prev = _mm256_castsi256_ps(_mm256_alignr_epi8(
        _mm256_castps_si256(cur), _mm256_castps_si256(joined), 12));  // l7 c0 .. c6
    last = cur;
    _mm256_storeu_ps(output + i, LaneOutcome<Mode>(prev, cur));
  }
  const __m128 last_half = _mm256_extractf128_ps(last, 1);
  _mm_store_ss(prev_sample, _mm_shuffle_ps(last_half, last_half, _MM_SHUFFLE(3, 3, 3, 3)));
  RenderSamples<Mode>(input, output, i, frames, prev_sample);
}

}  // namespace

extern const SpanKernelSet kAvx2SpanKernels = {
    "avx2", kLanes, {&Avx2Span<kPosPos>, &Avx2Span<kPosOnly>, &Avx2Span<kPosNeg>}};

}  // namespace pulse_train

#endif
