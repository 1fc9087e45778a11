/*
 * Builds repeatable input signals and serves a signal as numbered blocks. The windows keep a bare
 * pointer into the caller's vector, so it must not be resized or destroyed while they are in use.
 */
#include "Signals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace ovbench {

std::vector<float> NoisySines(size_t frames, uint32_t seed) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kSampleRate = 44100.0;
  std::mt19937 generator(seed);
  std::vector<float> signal(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    // mt19937 words scaled by hand, so every library builds the same signal.
    const double noise = static_cast<double>(generator()) / 2147483648.0 - 1.0;
    // The weights add up to 1.0, so no sample exceeds full scale.
    signal[i] = static_cast<float>(0.6 * std::sin(2.0 * kPi * 220.0 * t) +
                                   0.3 * std::sin(2.0 * kPi * 3150.0 * t) + 0.1 * noise);
  }
  return signal;
}

std::vector<float> SweptPitch(size_t frames) {
  constexpr int kStepsPerSlope = 100;
  std::vector<float> pitch(frames);
  for (size_t i = 0; i < frames; ++i) {
    const int phase = static_cast<int>(i % (2 * kStepsPerSlope));
    // Folds a 200-frame period into a triangle: phase 99 gives step 99, phase 100 gives 100 and
    // phase 101 gives 99.
    const int step = phase < kStepsPerSlope ? phase : 2 * kStepsPerSlope - phase;
    pitch[i] = static_cast<float>(0.45 + 0.001 * step);
  }
  return pitch;
}

// 65536 frames in blocks of 64 make 1024 blocks and a mask of 1023, so block 1024 wraps to block
// 0.
BlockWindows::BlockWindows(const std::vector<float>& signal, int block_frames)
    // The protocol hands every buffer to a module as float*; inputs are only read.
    : m_signal(const_cast<float*>(signal.data())),
      m_block_mask(signal.size() / static_cast<size_t>(block_frames) - 1),
      m_block_frames(static_cast<uint64_t>(block_frames)) {
  const auto power_of_two = [](uint64_t n) { return n != 0 && (n & (n - 1)) == 0; };
  if (!power_of_two(signal.size()) || !power_of_two(m_block_frames) ||
      m_block_frames > signal.size()) {
    std::fprintf(stderr, "a block of %d frames does not tile a signal of %zu\n", block_frames,
                 signal.size());
    std::abort();
  }
}

}  // namespace ovbench
