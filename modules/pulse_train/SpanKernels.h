// Span kernels: the detectors' per-span loop, vectorised. Each kernel renders
// a whole span bit for bit as the per-sample detectors would, carrying the
// sample before each vector in a register, so one buffer used for both input
// and output gives the same result as two separate buffers.
#pragma once

#include "CrossingRules.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define PULSE_TRAIN_X86_KERNELS 1
#endif

namespace pulse_train {

/** Renders output[0 .. frames-1] from input[0 .. frames-1]. `prev_sample` holds
 *  the sample before input[0] and ends as the last input sample read, bit for
 *  bit (a NaN keeps its payload, -0.0 stays -0.0). `input` and `output` are
 *  one buffer or do not overlap. The caller runs with the IEEE default
 *  floating-point environment (no flush-to-zero, no denormals-are-zero). */
using SpanKernel = void (*)(const float* input, float* output, int frames, float* prev_sample);

/** One instruction set's kernels, one per detector mode. */
struct SpanKernelSet {
  const char* name;                        // instruction set, e.g. "sse2"
  int vector_frames;                       // samples per vector; shorter spans gain nothing
  SpanKernel by_mode[kDetectorModeCount];  // indexed by DetectorMode
};

/** The kernel sets this build holds that the processor runs, narrowest first. */
struct RunnableSpanKernelSets {
  static constexpr int kCapacity = 2;
  const SpanKernelSet* sets[kCapacity];
  int count;
};
RunnableSpanKernelSets RunnableSpanKernels();

/** The widest kernel set the processor runs; null where this build has none
 *  (the detectors then render every span sample by sample). */
const SpanKernelSet* FastestSpanKernels();

#if defined(PULSE_TRAIN_X86_KERNELS)
extern const SpanKernelSet kSse2SpanKernels;
extern const SpanKernelSet kAvx2SpanKernels;
#endif

}  // namespace pulse_train
