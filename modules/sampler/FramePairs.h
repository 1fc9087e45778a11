// Reading the two ring frames around each of four positions, and their
// fractions, for the chunk kernels of every instruction set.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace sampler {

/** The ring frames before and after four positions whose frames before are
 *  `at` (masked): one 8-byte load per position, except where a frame before
 *  is the ring's last, whose next is frame 0. */
inline void ReadFramePairs(const float* ring, __m128i at, __m128i mask, __m128* before,
                           __m128* after) {
  if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(at, mask))) == 0, 1)) {
    // Unsigned, as the masked frames are: widened for the address for free.
    alignas(16) uint32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), at);
    auto pair = [ring](uint32_t first, uint32_t second) {
      const __m128 low =
          _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ring + first)));
      return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(ring + second));
    };
    const __m128 pairs01 = pair(index[0], index[1]);
    const __m128 pairs23 = pair(index[2], index[3]);
    *before = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
    *after = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
  } else {
    alignas(16) int32_t index[4];
    alignas(16) int32_t next[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), at);
    _mm_store_si128(reinterpret_cast<__m128i*>(next),
                    _mm_and_si128(_mm_add_epi32(at, _mm_set1_epi32(1)), mask));
    *before = _mm_setr_ps(ring[index[0]], ring[index[1]], ring[index[2]], ring[index[3]]);
    *after = _mm_setr_ps(ring[next[0]], ring[next[1]], ring[next[2]], ring[next[3]]);
  }
}

/** position - whole for four positions from +0.0 to the ring's end, whole
 *  their truncation: exact in float (a float's fractional part is a float
 *  too, and the ring holds at most 2^24 frames, so whole converts exactly),
 *  and so what StepPlayhead's difference in double gives once rounded. */
inline __m128 FractionOfPositions(__m128 position, __m128i whole) {
  return _mm_sub_ps(position, _mm_cvtepi32_ps(whole));
}

}  // namespace sampler
