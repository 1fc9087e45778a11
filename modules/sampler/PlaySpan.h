// The playhead over a chunk of frames whose inputs keep the playback going,
// in two passes: the positions one after the other here (each waits on the
// one before, and little else is done), then the interpolation of all of
// them on vectors (ChunkKernels.h), which nothing waits on. Bit for bit the
// steps of StepPlayhead, frame by frame.
#pragma once

#include <algorithm>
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
 *  (asked for the frames moved, in order, and once more for a frame whose
 *  move is carried on from the ring's end), and stores each
 *  frame's position as read, before its move, in positions[i]. Only
 *  positions from +0.0 to the ring's end are taken here, where the integer
 *  part is the truncation and the fraction needs no floor: it stops before
 *  the first other one. Unless `kLooping`, it also stops after the frame on
 *  which the playback wraps (a single playback ends there).
 *  `kWrapsPastEnd` is region.wraps_past_end. Returns the frames moved.
 *
 *  Written for few instructions per frame: the position's bits alone decide
 *  both tests. The position test is one unsigned comparison (-0.0,
 *  negatives and NaNs all compare above the ring's end). The wrap test on
 *  the integer part k, k in wrap_low..wrap_high, is one too: positions here
 *  lie in +0.0 .. ring length, where k lies in that range exactly when the
 *  position lies in [wrap_low, wrap_high + 1), both bounds clamped to the
 *  ring and exact as floats (the ring holds at most 2^24 frames), and the
 *  bits of such floats order as their values. */
template <bool kLooping, bool kWrapsPastEnd, class Rates>
inline int MovePlayhead(Playhead& head, const PlayRegion& region, Rates& rates, int count,
                        float* positions) {
  const uint32_t end_bits = BitsOf(region.ring_frames);
  const int64_t wrap_low = std::max<int64_t>(region.wrap_low, 0);
  const int64_t wrap_high = std::min<int64_t>(region.wrap_high, region.mask);
  const uint32_t wrap_from = BitsOf(static_cast<float>(wrap_low));
  const uint32_t wrap_bits =
      wrap_high >= wrap_low ? BitsOf(static_cast<float>(wrap_high + 1)) - wrap_from : 0;
  // A move of frame i - 1 that left the position between -1 and 0 in a
  // region running past the ring's last frame, carried on from the ring's
  // end as the one-frame step carries it. Such a position fails the range
  // test, so the carry is looked for only where that test fails, and after
  // the last frame: no frame inside the range pays for it.
  auto carried = [&](int frame) {
    return static_cast<float>(static_cast<double>(positions[frame]) + rates.Next(frame) +
                              region.ring_frames);
  };
  float position = head.position;
  int i = 0;
  while (i < count) {
    uint32_t bits = BitsOf(position);
    if (__builtin_expect(bits >= end_bits, 0)) {
      if (!kWrapsPastEnd || i == 0 || !CarriedPastRingEnd(position)) break;
      position = carried(i - 1);
      bits = BitsOf(position);
      if (bits >= end_bits) break;
    }
    positions[i] = position;
    const float rate = rates.Next(i);
    ++i;
    if (__builtin_expect(bits - wrap_from < wrap_bits, 0)) {
      position = region.wrap_to;
      if (head.passes != INT32_MAX) ++head.passes;
      if (!kLooping) break;
      continue;
    }
    position = position + rate;
  }
  if (kWrapsPastEnd && i > 0 && CarriedPastRingEnd(position)) position = carried(i - 1);
  head.position = position;
  if (i > 0) head.frame_index = static_cast<int32_t>(positions[i - 1]);
  return i;
}

}  // namespace sampler
