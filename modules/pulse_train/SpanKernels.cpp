#include "SpanKernels.h"

namespace pulse_train {

#if defined(PULSE_TRAIN_X86_KERNELS)
namespace {

// SSE2 is the baseline of every x86 build; AVX2 needs the processor and the
// operating system to keep its registers, which __builtin_cpu_supports checks
// both.
bool ProcessorRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace
#endif

RunnableSpanKernelSets RunnableSpanKernels() {
  RunnableSpanKernelSets runnable{{nullptr, nullptr}, 0};
#if defined(PULSE_TRAIN_X86_KERNELS)
  runnable.sets[runnable.count++] = &kSse2SpanKernels;
  if (ProcessorRunsAvx2()) runnable.sets[runnable.count++] = &kAvx2SpanKernels;
#endif
  return runnable;
}

const SpanKernelSet* FastestSpanKernels() {
  const RunnableSpanKernelSets runnable = RunnableSpanKernels();
  return runnable.count > 0 ? runnable.sets[runnable.count - 1] : nullptr;
}

}  // namespace pulse_train
