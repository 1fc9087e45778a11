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

}  // namespace sampler
