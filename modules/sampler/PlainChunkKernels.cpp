// The chunk kernels as the one-frame forms, a frame at a time: the powers
// through PowerOfTwoAsFloat, the rates through FollowPitch and SignedRate,
// the ring read as StepPlayhead reads it. The vector sets are tested against
// these steps; on a processor without those sets the module plays on this
// one, and so gives the same bits.
#include <cstdint>

#include "ChunkKernels.h"
#include "PitchRate.h"
#include "PowerOfTwo.h"

namespace sampler {

namespace {

void PowersOfTwo(const double* exponents, int count, float* out) {
  // The spare lanes up to a multiple of 4 too, as every set computes them.
  const int lanes = (count + 3) & ~3;
  for (int k = 0; k < lanes; ++k) out[k] = PowerOfTwoAsFloat(exponents[k]);
}

void StepPitches(const float* pitch, int count, float last_pitch, float rate, bool forward,
                 PitchSteps& steps) {
  for (int i = 0; i < count; ++i) {
    FollowPitch(PitchValue(pitch[i]), last_pitch, rate);
    rate = SignedRate(rate, forward);
    steps.rate[i] = rate;
    steps.last_pitch[i] = last_pitch;
  }
}

/** The ring at one position from +0.0 to the ring's end, where the integer
 *  part is the truncation and needs no mask before the read. */
inline float ReadAt(const PlayRegion& region, float position) {
  const int32_t whole = static_cast<int32_t>(position);
  const double fraction = static_cast<float>(static_cast<double>(position) - whole);
  const double before = region.buffer[whole & region.mask];
  const double after = region.buffer[(whole + 1) & region.mask];
  return static_cast<float>((1.0 - fraction) * before + fraction * after);
}

void Interpolate(const PlayRegion& region, const float* positions, int count, float* out) {
  for (int i = 0; i < count; ++i) out[i] = ReadAt(region, positions[i]);
}

void InterpolateMixed(const PlayRegion& region, const float* positions, int count, const float* in,
                      float* out) {
  // The input sample is read before its output is written: one buffer or two.
  for (int i = 0; i < count; ++i) out[i] = in[i] + ReadAt(region, positions[i]);
}

}  // namespace

const ChunkKernelSet kPlainChunkKernels = {"plain", PowersOfTwo, StepPitches, Interpolate,
                                           InterpolateMixed};

}  // namespace sampler
