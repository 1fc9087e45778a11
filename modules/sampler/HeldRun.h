// How many frames in a row leave the engine's state and rate as they are:
// on x86 found four frames per comparison, so a steady run costs little more
// than writing its output; elsewhere frame by frame, with the same answers.
#pragma once

#include "ChunkKernels.h"

#if defined(SAMPLER_X86_KERNELS)
#include <emmintrin.h>
#endif

namespace sampler {

/** The length of the run of frames from `first` (up to `end`) on which
 *  Record stays as it is (above zero when `kRecording`, else not), Pitch
 *  equals `held_pitch` (a NaN equals nothing) and, when `kGateStops`, Gate is
 *  not above zero. A NaN Record is not above zero. */
template <bool kRecording, bool kGateStops>
inline int HeldRun(const float* record, const float* gate, const float* pitch, int first, int end,
                   float held_pitch) {
  int i = first;
#if defined(SAMPLER_X86_KERNELS)
  const __m128 zero = _mm_setzero_ps();
  const __m128 held = _mm_set1_ps(held_pitch);
  for (; i + 4 <= end; i += 4) {
    const __m128 records = _mm_loadu_ps(record + i);
    __m128 stop = kRecording ? _mm_cmpngt_ps(records, zero) : _mm_cmpgt_ps(records, zero);
    stop = _mm_or_ps(stop, _mm_cmpneq_ps(_mm_loadu_ps(pitch + i), held));
    if (kGateStops) stop = _mm_or_ps(stop, _mm_cmpgt_ps(_mm_loadu_ps(gate + i), zero));
    const int stops = _mm_movemask_ps(stop);
    if (stops != 0) return i + __builtin_ctz(static_cast<unsigned>(stops)) - first;
  }
#endif
  for (; i < end; ++i) {
    if ((record[i] > 0.0f) != kRecording || !(pitch[i] == held_pitch)) break;
    if (kGateStops && gate[i] > 0.0f) break;
  }
  return i - first;
}

/** The length of the run of frames from `first` (up to `end`) on which a
 *  playback goes on: Record is not above zero, and Gate does not rise
 *  (above zero where the frame before was not). `gate_before` is the Gate
 *  of the frame before `first`. */
inline int PlayingRun(const float* record, const float* gate, int first, int end,
                      float gate_before) {
  if (first >= end || record[first] > 0.0f || (gate[first] > 0.0f && !(gate_before > 0.0f)))
    return 0;
  int i = first + 1;
#if defined(SAMPLER_X86_KERNELS)
  const __m128 zero = _mm_setzero_ps();
  for (; i + 4 <= end; i += 4) {
    const __m128 rising = _mm_andnot_ps(_mm_cmpgt_ps(_mm_loadu_ps(gate + i - 1), zero),
                                        _mm_cmpgt_ps(_mm_loadu_ps(gate + i), zero));
    const __m128 stop = _mm_or_ps(rising, _mm_cmpgt_ps(_mm_loadu_ps(record + i), zero));
    const int stops = _mm_movemask_ps(stop);
    if (stops != 0) return i + __builtin_ctz(static_cast<unsigned>(stops)) - first;
  }
#endif
  for (; i < end; ++i) {
    if (record[i] > 0.0f || (gate[i] > 0.0f && !(gate[i - 1] > 0.0f))) break;
  }
  return i - first;
}

/** The length of the run of frames from `first` (up to `end`) whose Pitch
 *  equals `held_pitch`. */
inline int HeldPitchRun(const float* pitch, int first, int end, float held_pitch) {
  int i = first;
#if defined(SAMPLER_X86_KERNELS)
  const __m128 held = _mm_set1_ps(held_pitch);
  for (; i + 4 <= end; i += 4) {
    const int stops = _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(pitch + i), held));
    if (stops != 0) return i + __builtin_ctz(static_cast<unsigned>(stops)) - first;
  }
#endif
  while (i < end && pitch[i] == held_pitch) ++i;
  return i - first;
}

}  // namespace sampler
