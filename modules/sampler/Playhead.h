// The interpolating playhead: reads the ring at a fractional position and
// moves the position on, wrapping at the bounds of the recorded region.
//
// Written as inline functions over plain values so the engine can keep the
// playhead in registers over a whole span; Module::ReadPlayhead is the same
// step on the module's members.
#pragma once

#include <cstdint>

namespace sampler {

/** Truncation toward zero to a 32-bit integer, defined for every float:
 *  NaN and values beyond the integer range give INT32_MIN, as the x86
 *  conversion instruction does. Such positions come only from absurd
 *  pitches; masked, they read frame 0. Written as a test rather than the
 *  instruction's intrinsic, whose compile-time folding saturates instead. */
inline int32_t TruncateToInt32(float x) {
  return x > -0x1p31f && x < 0x1p31f ? static_cast<int32_t>(x) : INT32_MIN;
}

/** x - floor(x), taken in double and rounded to float, bit for bit as with
 *  std::floor but with no library call. `truncated` is TruncateToInt32(x).
 *  Within the integer range the floor is the truncation, one lower for
 *  negative non-integers; adding the 1.0 or 0.0 after the subtraction gives
 *  the same single rounding and turns the -0.0 of x = -0.0 into the +0.0
 *  that floor gives. Beyond the range every float is an integer, and so the
 *  fraction is 0; also for the infinite position a pitch whose rate
 *  overflows leaves, where inf - floor(inf) would make every sample NaN. */
inline float FractionOf(float x, int32_t truncated) {
  const double position = x;
  if (!(x > -0x1p31f && x < 0x1p31f)) return 0.0f;
  const double whole = truncated;
  const double carry = whole > position ? 1.0 : 0.0;
  return static_cast<float>((position - whole) + carry);
}

/** The part of the playhead that moves: written back after every step. */
struct Playhead {
  float position;       // in frames, with a fractional part
  int32_t frame_index;  // integer part of the position last read (unmasked)
  int32_t passes;       // wraps since the last trigger; stops at INT32_MAX
};

/** What the playhead reads and where it wraps; fixed over a span of playback. */
struct PlayRegion {
  const float* buffer;  // the ring
  int32_t mask;         // ring length - 1, a power of two minus one
  int32_t start;        // first frame of the region
  int32_t end;          // last frame (start >= end: the region wraps past the ring's end)
  int32_t direction;    // 0 Foreward, 1 Reverse; other values never wrap
};

/** Returns the ring interpolated at the position on entry, then moves the
 *  position by `rate`. The bound ahead is tested on the integer part before
 *  the move, so the frame that reaches it is still played and the next step
 *  starts exactly on the other bound. Only called while start != end. */
inline float StepPlayhead(Playhead& head, const PlayRegion& region, float rate) {
  const int32_t whole = TruncateToInt32(head.position);  // toward zero, not floor
  const float fraction = FractionOf(head.position, whole);
  head.frame_index = whole;
  // Two ring frames around the position; masked, so no index leaves the ring.
  const double before = region.buffer[whole & region.mask];
  const double after = region.buffer[(whole + 1) & region.mask];
  const float sample = static_cast<float>((1.0 - fraction) * before + fraction * after);

  const int32_t k = whole & region.mask;
  const double moved = static_cast<double>(k) + fraction + rate;
  bool wraps;
  float bound;
  if (region.start < region.end) {
    if (region.direction == 0) {
      wraps = k >= region.end;
      bound = static_cast<float>(region.start);
    } else {
      wraps = region.direction == 1 && k <= region.start;
      bound = static_cast<float>(region.end);
    }
    head.position = wraps ? bound : static_cast<float>(moved);
  } else {
    // The region runs past the ring's last frame; the gap between end and
    // start is outside it.
    if (region.direction == 0) {
      wraps = region.end <= k && k < region.start;
      bound = static_cast<float>(region.start);
    } else {
      wraps = region.direction == 1 && region.end < k && k <= region.start;
      bound = static_cast<float>(region.end);
    }
    // Moving below frame 0 continues from the ring's last frame, so "Reverse"
    // plays on down to the region's start and wraps there.
    const double ring = static_cast<double>(region.mask) + 1.0;
    head.position = wraps ? bound : static_cast<float>(moved < 0.0 ? moved + ring : moved);
  }
  if (wraps && head.passes != INT32_MAX) ++head.passes;
  return sample;
}

}  // namespace sampler
