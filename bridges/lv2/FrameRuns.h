// The bridge's own loops over a piece's frames: where a take's recording
// starts and ends, whether an input is silent, and an input with a level
// added. Each looks at a chunk of frames at a time, with the processor's
// vector compares where the build has SSE2 and a plain loop elsewhere; the
// answers are the ones a frame-by-frame loop gives, bit for bit.
//
// The three that run on every piece (whether a record input rises or falls
// anywhere, whether an input is silent, the level added) take eight frames a
// compare on an x86_64 processor that has AVX, chosen when the bridge is
// loaded: those looks are most of what the bridge adds to the module's own
// work in a block.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OV_FRAME_RUNS_AVX 1
#include <immintrin.h>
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

namespace frame_runs {

// The whole piece is looked at without a branch per chunk: the answer is
// mostly "none", and costs one pass.
inline bool AnyAboveZeroBase(const float* level, int frames) {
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

inline bool AnyNotAboveZeroBase(const float* level, int frames) {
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

// Silent: the frames' bits but the sign's, all together, are none.
inline bool IsSilentBase(const float* signal, int frames) {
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

inline void AddLevelBase(const float* __restrict signal, float level, int frames,
                         float* __restrict out) {
  int f = 0;
  for (; f + kFrameChunk <= frames; f += kFrameChunk) {
    for (int k = 0; k < kFrameChunk; ++k) out[f + k] = signal[f + k] + level;
  }
  for (; f < frames; ++f) out[f] = signal[f] + level;
}


#if defined(OV_FRAME_RUNS_AVX)
/** Whether the processor runs AVX and the operating system keeps its
 *  registers, which __builtin_cpu_supports checks; settled when the bridge
 *  is loaded. */
inline const bool kHasAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

#define OV_FRAME_RUNS_AVX_CODE __attribute__((target("avx")))

// The same answers eight frames a compare: 32 frames a pass, then 8, then one
// by one. The compares are the SSE2 forms' (an ordered "0 < x", and its
// negation, true for NaN), chosen by `kCompare`; `kAbove` is what the frames
// left over are held to.
template <int kCompare, bool kAbove>
OV_FRAME_RUNS_AVX_CODE inline bool AnyComparedAvx(const float* level, int frames) {
  const __m256 zero = _mm256_setzero_ps();
  __m256 seen = zero;
  int f = 0;
  for (; f + 32 <= frames; f += 32) {
    seen = _mm256_or_ps(
        seen, _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(zero, _mm256_loadu_ps(level + f), kCompare),
                                        _mm256_cmp_ps(zero, _mm256_loadu_ps(level + f + 8), kCompare)),
                           _mm256_or_ps(_mm256_cmp_ps(zero, _mm256_loadu_ps(level + f + 16), kCompare),
                                        _mm256_cmp_ps(zero, _mm256_loadu_ps(level + f + 24), kCompare))));
  }
  for (; f + 8 <= frames; f += 8)
    seen = _mm256_or_ps(seen, _mm256_cmp_ps(zero, _mm256_loadu_ps(level + f), kCompare));
  bool any = _mm256_movemask_ps(seen) != 0;
  for (; f < frames; ++f) any |= (level[f] > 0.0f) == kAbove;
  return any;
}

OV_FRAME_RUNS_AVX_CODE inline bool AnyAboveZeroAvx(const float* level, int frames) {
  return AnyComparedAvx<_CMP_LT_OS, true>(level, frames);
}

OV_FRAME_RUNS_AVX_CODE inline bool AnyNotAboveZeroAvx(const float* level, int frames) {
  return AnyComparedAvx<_CMP_NLT_US, false>(level, frames);
}

OV_FRAME_RUNS_AVX_CODE inline bool IsSilentAvx(const float* signal, int frames) {
  __m256 seen = _mm256_setzero_ps();
  int f = 0;
  for (; f + 32 <= frames; f += 32) {
    seen = _mm256_or_ps(seen, _mm256_or_ps(_mm256_or_ps(_mm256_loadu_ps(signal + f),
                                                        _mm256_loadu_ps(signal + f + 8)),
                                           _mm256_or_ps(_mm256_loadu_ps(signal + f + 16),
                                                        _mm256_loadu_ps(signal + f + 24))));
  }
  for (; f + 8 <= frames; f += 8) seen = _mm256_or_ps(seen, _mm256_loadu_ps(signal + f));
  // Every bit but the signs', of all lanes at once.
  const bool silent =
      _mm256_testz_si256(_mm256_castps_si256(seen), _mm256_set1_epi32(0x7FFFFFFF)) != 0;
  uint32_t bits = 0;
  for (; f < frames; ++f) {
    uint32_t frame;
    std::memcpy(&frame, &signal[f], sizeof frame);
    bits |= frame;
  }
  return silent && (bits & 0x7FFFFFFFu) == 0;
}

OV_FRAME_RUNS_AVX_CODE inline void AddLevelAvx(const float* __restrict signal, float level,
                                               int frames, float* __restrict out) {
  const __m256 add = _mm256_set1_ps(level);
  int f = 0;
  for (; f + 8 <= frames; f += 8)
    _mm256_storeu_ps(out + f, _mm256_add_ps(_mm256_loadu_ps(signal + f), add));
  for (; f < frames; ++f) out[f] = signal[f] + level;
}

#undef OV_FRAME_RUNS_AVX_CODE
#endif

}  // namespace frame_runs

/** Whether any of `frames` frames is above zero. */
inline bool AnyAboveZero(const float* level, int frames) {
#if defined(OV_FRAME_RUNS_AVX)
  if (frame_runs::kHasAvx) return frame_runs::AnyAboveZeroAvx(level, frames);
#endif
  return frame_runs::AnyAboveZeroBase(level, frames);
}

/** Whether any of `frames` frames is at zero or below, or NaN. */
inline bool AnyNotAboveZero(const float* level, int frames) {
#if defined(OV_FRAME_RUNS_AVX)
  if (frame_runs::kHasAvx) return frame_runs::AnyNotAboveZeroAvx(level, frames);
#endif
  return frame_runs::AnyNotAboveZeroBase(level, frames);
}

/** True when every one of `frames` frames is zero (of either sign). */
inline bool IsSilent(const float* signal, int frames) {
#if defined(OV_FRAME_RUNS_AVX)
  if (frame_runs::kHasAvx) return frame_runs::IsSilentAvx(signal, frames);
#endif
  return frame_runs::IsSilentBase(signal, frames);
}

/** `out` = `signal` + `level`, frame by frame, in single precision. */
inline void AddLevel(const float* __restrict signal, float level, int frames,
                     float* __restrict out) {
#if defined(OV_FRAME_RUNS_AVX)
  if (frame_runs::kHasAvx) {
    frame_runs::AddLevelAvx(signal, level, frames, out);
    return;
  }
#endif
  frame_runs::AddLevelBase(signal, level, frames, out);
}

}  // namespace ovlv2
