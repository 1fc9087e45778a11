// The signed rates of a chunk of frames whose Pitch moves, worked out before
// the playhead moves over them, with a kernel set's vectors.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "ChunkKernels.h"
#include "PitchRate.h"

namespace sampler {

/** Fills `steps` for `count` (at most kPitchChunk) Pitch samples, starting
 *  from the pitch applied and the signed rate before them, with `kernels`.
 *  The pitch applied changes when p = Pitch x 10 (rounded to float) lies
 *  beyond the threshold from it: to p, or near the recorded speed to
 *  exactly 5.0; a NaN changes nothing. Three passes: which frames apply a
 *  new pitch, the powers of two of those only, then the signed rates. */
inline void StepPitches(const ChunkKernelSet& kernels, const float* pitch, int count,
                        float last_pitch, float rate, bool forward, PitchSteps& steps) {
  PitchScan scan;
  const int applied = kernels.scan_pitches(pitch, count, last_pitch, steps.last_pitch, scan);
  alignas(16) float powers[kPitchChunk];
  if (applied > 0) kernels.powers_of_two(scan.exponents, applied, powers);
  const int32_t* const change = scan.change;
  const bool* const all_apply = scan.all_apply;
  constexpr int32_t kRecordedSpeed = PitchScan::kRecordedSpeed;
  int i;

  // The signed rates (SignedRate; the vector form below is the same rule).
  // One frame followed one by one: its new rate, if any, then the sign.
  auto fill = [&](int k) __attribute__((always_inline)) {
    if (change[k] >= 0) {
      rate = powers[change[k]];
    } else if (change[k] == kRecordedSpeed) {
      rate = 1.0f;
    }
    rate = SignedRate(rate, forward);
    steps.rate[k] = rate;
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
    for (int k = i; k < i + 4; ++k) fill(k);
  }
  for (; i < count; ++i) fill(i);
}

}  // namespace sampler
