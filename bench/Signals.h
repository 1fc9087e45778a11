// The signals the benchmarks feed the modules, and the host's view of them as
// a run of consecutive blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovbench {

/** Frames in every benchmark signal: 64 Ki, long enough that no branch
 *  predictor learns the pattern of crossings, short enough to stay in cache
 *  next to the module's own data. */
constexpr size_t kSignalFrames = size_t{1} << 16;

/** Two sines (220 Hz and 3150 Hz at 44.1 kHz) plus white noise at a tenth of
 *  full scale: a streaming input whose zero crossings come in irregular bursts. */
std::vector<float> NoisySines(size_t frames, uint32_t seed);

/** A Pitch signal that moves by 0.001 every frame, a triangle between 0.45 and
 *  0.55: on the sampler's scale of ten times the signal each step is 0.01, above
 *  its 0.00696 threshold, so every frame computes a new rate. */
std::vector<float> SweptPitch(size_t frames);

/** A signal handed to a module one block after another, as a host streams it:
 *  block n starts n blocks into the signal and wraps at its end. */
class BlockWindows {
 public:
  /** `signal` outlives the windows; its length and `block_frames` are powers
   *  of two, so finding a block inside the timed loops costs a mask, not a
   *  division. */
  BlockWindows(const std::vector<float>& signal, int block_frames);
  float* Block(uint64_t block_number) const {
    return m_signal + (block_number & m_block_mask) * m_block_frames;
  }

 private:
  float* m_signal;        // the host-owned signal the windows point into
  uint64_t m_block_mask;  // whole blocks in the signal, minus one
  uint64_t m_block_frames;
};

}  // namespace ovbench
