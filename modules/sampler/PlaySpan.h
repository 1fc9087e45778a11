// The playhead over a chunk of frames whose inputs keep the playback going,
// in two passes: the positions one after the other here (each waits on the
// one before, and little else is done), then the interpolation of all of
// them on vectors (ChunkKernels.h), which nothing waits on. Bit for bit the
// steps of StepPlayhead, frame by frame.
#pragma once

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

/** The rates worked out ahead, one per frame. */
struct RatesAhead {
  const float* rate;
  float Next(int i) { return rate[i]; }
};

/** The bits of a float, which for +0.0 and above order as the values do. */
inline uint32_t BitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

/** Moves the playhead over up to `count` frames, frame i at rates.Next(i)
 *  (asked once per frame, in order, only for frames moved), and stores each
 *  frame's position as read, before its move, in positions[i]. Only
 *  positions from +0.0 to the ring's end are taken here, where the integer
 *  part is the truncation and the fraction needs no floor: it stops before
 *  the first other one. Unless `kLooping`, it also stops after the frame on
 *  which the playback wraps (a single playback ends there).
 *  `kWrapsPastEnd` is region.wraps_past_end. Returns the frames moved.
 *
 *  Written for few taken branches per frame: the position test is one
 *  unsigned comparison of bits (-0.0, negatives and NaNs all compare above
 *  the ring's end), and so is the wrap test (the integer part lies in
 *  0..ring length here, where the range with the never-wrapping sentinels
 *  holds nothing). */
template <bool kLooping, bool kWrapsPastEnd, class Rates>
inline int MovePlayhead(Playhead& head, const PlayRegion& region, Rates& rates, int count,
                        float* positions) {
  const uint32_t end_bits = BitsOf(region.ring_frames);
  const uint32_t wrap_low = static_cast<uint32_t>(region.wrap_low);
  const uint32_t wrap_span = static_cast<uint32_t>(region.wrap_high) - wrap_low;
  float position = head.position;
  int32_t whole = head.frame_index;
  int i = 0;
  while (i < count) {
    if (__builtin_expect(BitsOf(position) >= end_bits, 0)) break;
    positions[i] = position;
    whole = static_cast<int32_t>(position);
    const float rate = rates.Next(i);
    ++i;
    if (__builtin_expect(static_cast<uint32_t>(whole) - wrap_low <= wrap_span, 0)) {
      position = region.wrap_to;
      if (head.passes != INT32_MAX) ++head.passes;
      if (!kLooping) break;
      continue;
    }
    const float moved = position + rate;
    position = kWrapsPastEnd && moved < 0.0f
                   ? static_cast<float>(static_cast<double>(position) + rate + region.ring_frames)
                   : moved;
  }
  head.position = position;
  head.frame_index = whole;
  return i;
}

}  // namespace sampler
