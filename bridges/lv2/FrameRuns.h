// The bridge's own loops over a piece's frames: where a take's recording
// starts and ends, whether an input is silent, and an input with a level
// added. Each looks at a chunk of frames at a time, with the processor's
// vector compares where the build has SSE2 and a plain loop elsewhere; the
// answers are the ones a frame-by-frame loop gives, bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovlv2 {

constexpr int kFrameChunk = 16;

namespace frame_runs {

// Whether any of the chunk's 16 frames at `f` is above zero (Above), at zero
// or below or NaN (NotAbove), or other than zero (NonZero).
#if defined(__SSE2__)
inline bool AnyAbove(const float* f) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 a = _mm_or_ps(_mm_cmplt_ps(zero, _mm_loadu_ps(f)), _mm_cmplt_ps(zero, _mm_loadu_ps(f + 4)));
  const __m128 b = _mm_or_ps(_mm_cmplt_ps(zero, _mm_loadu_ps(f + 8)), _mm_cmplt_ps(zero, _mm_loadu_ps(f + 12)));
  return _mm_movemask_ps(_mm_or_ps(a, b)) != 0;
}
inline bool AnyNotAbove(const float* f) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 a = _mm_or_ps(_mm_cmpnlt_ps(zero, _mm_loadu_ps(f)), _mm_cmpnlt_ps(zero, _mm_loadu_ps(f + 4)));
  const __m128 b = _mm_or_ps(_mm_cmpnlt_ps(zero, _mm_loadu_ps(f + 8)), _mm_cmpnlt_ps(zero, _mm_loadu_ps(f + 12)));
  return _mm_movemask_ps(_mm_or_ps(a, b)) != 0;
}
inline bool AnyNonZero(const float* f) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 a = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(f), zero), _mm_cmpneq_ps(_mm_loadu_ps(f + 4), zero));
  const __m128 b = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(f + 8), zero), _mm_cmpneq_ps(_mm_loadu_ps(f + 12), zero));
  return _mm_movemask_ps(_mm_or_ps(a, b)) != 0;
}
#else
inline bool AnyAbove(const float* f) {
  int any = 0;
  for (int k = 0; k < kFrameChunk; ++k) any |= f[k] > 0.0f;
  return any != 0;
}
inline bool AnyNotAbove(const float* f) {
  int any = 0;
  for (int k = 0; k < kFrameChunk; ++k) any |= !(f[k] > 0.0f);
  return any != 0;
}
inline bool AnyNonZero(const float* f) {
  int any = 0;
  for (int k = 0; k < kFrameChunk; ++k) any |= f[k] != 0.0f;
  return any != 0;
}
#endif

}  // namespace frame_runs

/** The first of `frames` frames above zero, or `frames`. */
inline int FirstAboveZero(const float* level, int frames) {
  int f = 0;
  while (f + kFrameChunk <= frames && !frame_runs::AnyAbove(level + f)) f += kFrameChunk;
  while (f < frames && !(level[f] > 0.0f)) ++f;
  return f;
}

/** The first of `frames` frames at zero or below (or NaN), or `frames`. */
inline int FirstNotAboveZero(const float* level, int frames) {
  int f = 0;
  while (f + kFrameChunk <= frames && !frame_runs::AnyNotAbove(level + f)) f += kFrameChunk;
  while (f < frames && level[f] > 0.0f) ++f;
  return f;
}

/** Whether any of `frames` frames is above zero; `not_above`: whether any is
 *  at zero or below, or NaN. The whole piece is looked at without a branch
 *  per chunk: the answer is mostly "none", and costs one pass. */
inline bool AnyAboveZero(const float* level, int frames) {
  int f = 0;
  bool any = false;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  __m128 seen = zero;
  for (; f + kFrameChunk <= frames; f += kFrameChunk) {
    seen = _mm_or_ps(seen, _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(zero, _mm_loadu_ps(level + f)),
                                               _mm_cmplt_ps(zero, _mm_loadu_ps(level + f + 4))),
                                     _mm_or_ps(_mm_cmplt_ps(zero, _mm_loadu_ps(level + f + 8)),
                                               _mm_cmplt_ps(zero, _mm_loadu_ps(level + f + 12)))));
  }
  any = _mm_movemask_ps(seen) != 0;
#endif
  for (; f < frames; ++f) any |= level[f] > 0.0f;
  return any;
}

inline bool AnyNotAboveZero(const float* level, int frames) {
  int f = 0;
  bool any = false;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  __m128 seen = _mm_setzero_ps();
  for (; f + kFrameChunk <= frames; f += kFrameChunk) {
    seen = _mm_or_ps(seen, _mm_or_ps(_mm_or_ps(_mm_cmpnlt_ps(zero, _mm_loadu_ps(level + f)),
                                               _mm_cmpnlt_ps(zero, _mm_loadu_ps(level + f + 4))),
                                     _mm_or_ps(_mm_cmpnlt_ps(zero, _mm_loadu_ps(level + f + 8)),
                                               _mm_cmpnlt_ps(zero, _mm_loadu_ps(level + f + 12)))));
  }
  any = _mm_movemask_ps(seen) != 0;
#endif
  for (; f < frames; ++f) any |= !(level[f] > 0.0f);
  return any;
}

/** True when every one of `frames` frames is zero (of either sign): their
 *  bits but the sign's, all together, are none. */
inline bool IsSilent(const float* signal, int frames) {
  int f = 0;
  uint32_t bits = 0;
#if defined(__SSE2__)
  __m128 seen = _mm_setzero_ps();
  for (; f + kFrameChunk <= frames; f += kFrameChunk) {
    seen = _mm_or_ps(seen, _mm_or_ps(_mm_or_ps(_mm_loadu_ps(signal + f), _mm_loadu_ps(signal + f + 4)),
                                     _mm_or_ps(_mm_loadu_ps(signal + f + 8),
                                               _mm_loadu_ps(signal + f + 12))));
  }
  const __m128i lanes = _mm_castps_si128(seen);
  bits = static_cast<uint32_t>(_mm_cvtsi128_si32(
      _mm_or_si128(_mm_or_si128(lanes, _mm_srli_si128(lanes, 4)),
                   _mm_or_si128(_mm_srli_si128(lanes, 8), _mm_srli_si128(lanes, 12)))));
#endif
  for (; f < frames; ++f) {
    uint32_t frame;
    std::memcpy(&frame, &signal[f], sizeof frame);
    bits |= frame;
  }
  return (bits & 0x7FFFFFFFu) == 0;
}

/** `out` = `signal` + `level`, frame by frame, in single precision. */
inline void AddLevel(const float* __restrict signal, float level, int frames,
                     float* __restrict out) {
  int f = 0;
  for (; f + kFrameChunk <= frames; f += kFrameChunk) {
    for (int k = 0; k < kFrameChunk; ++k) out[f + k] = signal[f + k] + level;
  }
  for (; f < frames; ++f) out[f] = signal[f] + level;
}

}  // namespace ovlv2
