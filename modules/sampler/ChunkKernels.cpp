#include "ChunkKernels.h"

namespace sampler {

#if defined(SAMPLER_X86_KERNELS)
namespace {

// SSE2 is the baseline of every x86 build; AVX2 needs the processor and the
// operating system to keep its registers, which __builtin_cpu_supports checks
// both.
bool ProcessorRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

RunnableChunkKernelSets RunnableChunkKernels() {
  RunnableChunkKernelSets runnable{{&kSse2ChunkKernels, nullptr}, 1};
  if (ProcessorRunsAvx2()) runnable.sets[runnable.count++] = &kAvx2ChunkKernels;
  return runnable;
}

const ChunkKernelSet* FastestChunkKernels() {
#ifdef SAMPLER_BASELINE_KERNELS_ONLY
  // The tests' second build of the module, which plays on the baseline set
  // whatever the processor runs.
  return &kSse2ChunkKernels;
#else
  const RunnableChunkKernelSets runnable = RunnableChunkKernels();
  return runnable.sets[runnable.count - 1];
#endif
}

#else  // a processor without the vector sets: chosen when the library is built

RunnableChunkKernelSets RunnableChunkKernels() {
  return RunnableChunkKernelSets{{&kPlainChunkKernels, nullptr}, 1};
}

const ChunkKernelSet* FastestChunkKernels() { return &kPlainChunkKernels; }

#endif

}  // namespace sampler
