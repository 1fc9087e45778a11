// The playhead over a chunk of frames whose inputs keep the playback going,
// in two passes: the positions one after the other (each waits on the one
// before, and little else is done there), then the interpolation of all of
// them four frames at a time, which nothing waits on. Bit for bit the steps
// of StepPlayhead, frame by frame.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "Playhead.h"

namespace sampler {

// Frames per chunk; the chunk's arrays live on the stack.
constexpr int kPlayChunk = 64;

/** One rate for every frame: Pitch holds and the sign is settled. */
struct SteadyRate {
  float rate;
  float Next(int) { return rate; }
};

/** False for -0.0 and everything below it; true for +0.0 and above. */
inline bool IsSignClear(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits >> 31) == 0;
}

/** Moves the playhead over up to `count` frames, frame i at rates.Next(i)
 *  (asked once per frame, in order, only for frames moved), and stores each
 *  frame's position as read, before its move, in positions[i]. Only
 *  positions from +0.0 to the ring's end are taken here, where the integer
 *  part is the truncation and the fraction needs no floor: it stops before
 *  the first other one. Unless `kLooping`, it also stops after the frame on
 *  which the playback wraps (a single playback ends there). Returns the
 *  frames moved. */
template <bool kLooping, class Rates>
inline int MovePlayhead(Playhead& head, const PlayRegion& region, Rates& rates, int count,
                        float* positions) {
  float position = head.position;
  int32_t whole = head.frame_index;
  int i = 0;
  while (i < count) {
    if (!(IsSignClear(position) && position < region.ring_frames)) break;
    positions[i] = position;
    whole = static_cast<int32_t>(position);
    const float rate = rates.Next(i);
    ++i;
    if (whole >= region.wrap_low && whole <= region.wrap_high) {
      position = region.wrap_to;
      if (head.passes != INT32_MAX) ++head.passes;
      if (!kLooping) break;
    } else {
      const float moved = position + rate;
      position = region.wraps_past_end && moved < 0.0f
                     ? static_cast<float>(static_cast<double>(position) + rate + region.ring_frames)
                     : moved;
    }
  }
  head.position = position;
  head.frame_index = whole;
  return i;
}

/** The ring interpolated at positions[0..count), each from +0.0 to the
 *  ring's end, into out[]; with `kMix` the input sample in[i] is added, as
 *  the monitor mixes it. */
template <bool kMix>
inline void InterpolateAt(const PlayRegion& region, const float* positions, int count,
                          const float* in, float* out) {
  const float* const ring = region.buffer;
  const __m128i mask = _mm_set1_epi32(region.mask);
  const __m128i one = _mm_set1_epi32(1);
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
    alignas(16) int32_t before_at[4];
    alignas(16) int32_t after_at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(before_at), _mm_and_si128(whole, mask));
    _mm_store_si128(reinterpret_cast<__m128i*>(after_at),
                    _mm_and_si128(_mm_add_epi32(whole, one), mask));
    const __m128 before = _mm_setr_ps(ring[before_at[0]], ring[before_at[1]], ring[before_at[2]],
                                      ring[before_at[3]]);
    const __m128 after =
        _mm_setr_ps(ring[after_at[0]], ring[after_at[1]], ring[after_at[2]], ring[after_at[3]]);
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

}  // namespace sampler
