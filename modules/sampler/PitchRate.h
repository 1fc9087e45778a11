// The playback rate from "Pitch": 2^(p - 5) for p = Pitch x 10, changed only
// when p moves past a threshold from the pitch last applied, and near the
// recorded speed snapped to exactly 1.0.
#pragma once

#include <cmath>
#include <cstdint>


namespace sampler {

// A pitch step must exceed this to change the rate: the double nearest the
// decimal 0.0069555500567188, which is not 2^0.01 - 1 itself.
constexpr double kPitchThreshold = 0.0069555500567188;

// Frames whose pitches are worked out ahead in one pass.
constexpr int kPitchChunk = 64;

/** What a run of frames whose Pitch moves does to the pitch applied and the
 *  rate, worked out before the playhead moves: the pitches first, then the
 *  powers of two of only the frames that apply a new pitch, on vectors, then
 *  each frame's signed rate. */
struct PitchSteps {
  float last_pitch[kPitchChunk];  // the pitch applied once the frame is done
  float rate[kPitchChunk];        // the frame's signed rate
};

/** The rate's sign from the direction, taken on every frame so a turn
 *  takes effect on the next one: Foreward negates a rate not above zero,
 *  Reverse one above zero (so a zero rate in Foreward alternates between
 *  -0.0 and +0.0 while it holds). */
inline float SignedRate(float rate, bool forward) {
  return (forward ? !(rate > 0.0f) : rate > 0.0f) ? -rate : rate;
}

/** What each frame of a chunk does to the rate, as StepPitches records it
 *  between its passes. */
struct PitchScan {
  static constexpr int32_t kKeep = -1;           // the rate stays
  static constexpr int32_t kRecordedSpeed = -2;  // the rate becomes exactly 1.0
  int32_t change[kPitchChunk];     // kKeep, kRecordedSpeed, or the index of the new rate
  bool all_apply[kPitchChunk / 4];  // the four frames from 4g on take the next four powers
  alignas(32) double exponents[kPitchChunk];  // p - 5 of the pitches applied, in order
};

/** The first pass of StepPitches: which frames apply which pitch, and the
 *  exponents of the powers they need; returns how many. Four frames at a
 *  time go first to `four_apply(pitch, last_pitch, p, from_low)`, an
 *  instruction set's test of whether each of the four applies its own p
 *  (then the pitch each is measured from is the frame before's p, and the
 *  chunk's pitch before for the first); it writes their four p and their
 *  exponents when they do. The others go frame by frame. Inlined into each
 *  kernel set's function, so it is compiled for that set. */
template <class FourApply>
__attribute__((always_inline)) inline int ScanPitchesWith(FourApply four_apply, const float* pitch,
                                                          int count, float& last_pitch,
                                                          float* last_pitches, PitchScan& scan) {
  int applied = 0;
  auto follow = [&](float p, int i) __attribute__((always_inline)) {
    int32_t change = PitchScan::kKeep;
    if (std::fabs(static_cast<double>(p) - last_pitch) > kPitchThreshold) {
      if (std::fabs(static_cast<double>(p) - 5.0) > kPitchThreshold) {
        last_pitch = p;
        scan.exponents[applied] = static_cast<double>(p) - 5.0;
        change = applied++;
      } else {
        last_pitch = 5.0f;  // close to the recorded speed: exactly it
        change = PitchScan::kRecordedSpeed;
      }
    }
    scan.change[i] = change;
    last_pitches[i] = last_pitch;
  };
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    alignas(16) float p[4];
    scan.all_apply[i / 4] = four_apply(pitch + i, last_pitch, p, scan.exponents + applied);
    if (scan.all_apply[i / 4]) {
      scan.change[i] = applied;
      for (int k = 0; k < 4; ++k) last_pitches[i + k] = p[k];
      last_pitch = p[3];
      applied += 4;
    } else {
      for (int k = 0; k < 4; ++k) follow(p[k], i + k);
    }
  }
  for (; i < count; ++i) follow(static_cast<float>(static_cast<double>(pitch[i]) * 10.0), i);
  for (int spare = applied; spare % 4 != 0; ++spare) scan.exponents[spare] = 0.0;
  return applied;
}

}  // namespace sampler
