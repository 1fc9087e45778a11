// The interpolating playhead: reads the ring at a fractional position and
// moves the position on, wrapping at the bounds of the recorded region.
//
// Written as inline functions over plain values so the engine can keep the
// playhead in registers over a whole span; Module::ReadPlayhead is the same
// step on the module's members.
#pragma once

#include <cstdint>
#include <cstring>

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

/** Whether a move in a region running past the ring's last frame is carried
 *  on from the ring's end: only a position strictly between -1 and 0, tested
 *  on the float as it would be stored (a sum just above -1 can round to
 *  -1.0). Its integer part is 0, so read as it stands it would step from
 *  frame 0 again and never reach the ring's last frame; carried, "Reverse"
 *  plays on from there down to the region's start and wraps. A position of
 *  -1 or below is kept as it is: its integer part, masked, lies at the
 *  ring's end already (the last frame for -1 down to above -2), and the next
 *  step reads and moves from there. */
inline bool CarriedPastRingEnd(float stored) {
  // On the bits: the negative floats from the one nearest -0.0 (0x80000001)
  // up to -1.0 (0xBF800000) order by magnitude, so one unsigned comparison
  // takes the open range and leaves out -0.0, -1.0 and below, and NaNs.
  uint32_t bits;
  std::memcpy(&bits, &stored, sizeof bits);
  return bits - 0x80000001u < 0xBF800000u - 0x80000001u;
}

/** The part of the playhead that moves: written back after every step. */
struct Playhead {
  float position;       // in frames, with a fractional part
  int32_t frame_index;  // integer part of the position last read (unmasked)
  int32_t passes;       // wraps since the last trigger; stops at INT32_MAX
};

/** What the playhead reads and where it wraps; fixed over a span of playback,
 *  so the tests that depend on the region's shape and the direction are
 *  reduced once, by MakePlayRegion, to one range of integer parts. */
struct PlayRegion {
  const float* buffer;  // the ring
  int32_t mask;         // ring length - 1, a power of two minus one
  float ring_frames;    // ring length, exact as a float (at most 2^24)
  int32_t wrap_low;     // the position wraps when its integer part k, masked,
  int32_t wrap_high;    //   lies in wrap_low..wrap_high
  float wrap_to;        // where it wraps to: the bound behind it
  bool wraps_past_end;  // the region runs past the ring's last frame (start >= end)
};

/** The region from `start` to `end` (frames of a ring of mask + 1) as played
 *  in `direction`: 0 Foreward, 1 Reverse; other values never wrap. */
inline PlayRegion MakePlayRegion(const float* buffer, int32_t mask, int32_t start, int32_t end,
                                 int32_t direction) {
  PlayRegion region{buffer, mask,        static_cast<float>(mask) + 1.0f, INT32_MAX, INT32_MIN,
                    0.0f,   start >= end};
  if (direction == 0) {
    // Foreward: from the region's last frame on (in a wrapping region, up to
    // the gap's end before the start) back to the start.
    region.wrap_low = end;
    region.wrap_high = region.wraps_past_end ? start - 1 : INT32_MAX;
    region.wrap_to = static_cast<float>(start);
  } else if (direction == 1) {
    // Reverse: from the region's first frame down (in a wrapping region, down
    // to the gap's start after the end) back to the end.
    region.wrap_low = region.wraps_past_end ? end + 1 : INT32_MIN;
    region.wrap_high = start;
    region.wrap_to = static_cast<float>(end);
  }
  return region;
}

/** Returns the ring interpolated at the position on entry, then moves the
 *  position by `rate`. The bound ahead is tested on the integer part before
 *  the move, so the frame that reaches it is still played and the next step
 *  starts exactly on the other bound. Only called while start != end. */
inline float StepPlayhead(Playhead& head, const PlayRegion& region, float rate) {
  const float position = head.position;
  int32_t whole;
  float fraction;
  int32_t k;
  double from;
  const bool inside = position > 0.0f && position < region.ring_frames;
  if (__builtin_expect(inside, 1)) {
    // Above frame 0 and inside the ring, the conversion is in range, the
    // floor is the truncation, and integer part plus fraction add back up to
    // the position exactly: the move starts from the position itself, and
    // the next position does not wait on the truncation.
    whole = static_cast<int32_t>(position);
    fraction = static_cast<float>(static_cast<double>(position) - whole);
    k = whole;
    from = position;
  } else {
    whole = TruncateToInt32(position);  // toward zero, not floor
    fraction = FractionOf(position, whole);
    k = whole & region.mask;
    from = static_cast<double>(k) + fraction;
  }
  head.frame_index = whole;
  // Two ring frames around the position; masked, so no index leaves the ring.
  const double before = region.buffer[whole & region.mask];
  const double after = region.buffer[(whole + 1) & region.mask];
  const float sample = static_cast<float>((1.0 - fraction) * before + fraction * after);

  if (k >= region.wrap_low && k <= region.wrap_high) {
    head.position = region.wrap_to;
    if (head.passes != INT32_MAX) ++head.passes;
  } else if (__builtin_expect(inside, 1)) {
    // From the position itself the move is one addition, and its double sum
    // rounded to float is the float sum: a double holds more than twice a
    // float's digits, so rounding twice gives what rounding once does. The
    // next position then waits on a float addition alone.
    const float moved = position + rate;
    head.position = region.wraps_past_end && CarriedPastRingEnd(moved)
                        ? static_cast<float>(from + rate + region.ring_frames)
                        : moved;
  } else {
    const double moved = from + rate;
    const float stored = static_cast<float>(moved);
    head.position = region.wraps_past_end && CarriedPastRingEnd(stored)
                        ? static_cast<float>(moved + region.ring_frames)
                        : stored;
  }
  return sample;
}

}  // namespace sampler
