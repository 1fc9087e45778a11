// The vector parts of a chunk of playback, one set per instruction set: the
// rates a moving Pitch gives, with their powers of two, and the interpolation
// of the ring at the chunk's positions. Every set gives the bits the
// one-frame-at-a-time forms give (PowerOfTwoAsFloat, StepPlayhead's read).
#pragma once

#include "PitchRate.h"
#include "Playhead.h"

// The vector kernel sets are x86's; every other processor plays on the
// plain set, the one-frame forms in a loop.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define SAMPLER_X86_KERNELS 1
#endif

namespace sampler {

/** One instruction set's kernels. */
struct ChunkKernelSet {
  const char* name;  // instruction set, e.g. "sse2"
  /** out[k] = PowerOfTwoAsFloat(exponents[k]) for k < count, with the
   *  vector form step_pitches takes them with; both arrays hold `count`
   *  rounded up to a multiple of 4 (the spare lanes are computed too, from
   *  whatever the spare exponents hold). */
  void (*powers_of_two)(const double* exponents, int count, float* out);
  /** StepPitchesWith (MovingPitchRates.h) on this set's vectors. */
  void (*step_pitches)(const float* pitch, int count, float last_pitch, float rate, bool forward,
                       PitchSteps& steps);
  /** out[i] = the ring interpolated at positions[i] for i < count, each
   *  position from +0.0 to the ring's end. */
  void (*interpolate)(const PlayRegion& region, const float* positions, int count, float* out);
  /** The same with the input in[i] added, as the monitor mixes it; `in`
   *  and `out` are one buffer or do not overlap. */
  void (*interpolate_mixed)(const PlayRegion& region, const float* positions, int count,
                            const float* in, float* out);
};

/** The kernel sets the processor runs, narrowest first: on x86 the vector
 *  sets, elsewhere the plain one. */
struct RunnableChunkKernelSets {
  static constexpr int kCapacity = 2;
  const ChunkKernelSet* sets[kCapacity];
  int count;
};
RunnableChunkKernelSets RunnableChunkKernels();

/** The widest kernel set the processor runs. */
const ChunkKernelSet* FastestChunkKernels();

/** The one-frame forms a frame at a time: what the vector sets are held to,
 *  and what a processor without them plays on. */
extern const ChunkKernelSet kPlainChunkKernels;

#if defined(SAMPLER_X86_KERNELS)
extern const ChunkKernelSet kSse2ChunkKernels;
extern const ChunkKernelSet kAvx2ChunkKernels;
#endif

}  // namespace sampler
