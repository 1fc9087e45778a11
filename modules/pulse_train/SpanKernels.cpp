#include "SpanKernels.h"

namespace pulse_train {

namespace {

// SSE2 is the baseline of every x86 build; wider sets need the processor and
// the operating system to keep their registers, which __builtin_cpu_supports
// checks both.
bool ProcessorRunsAvx2() {
#if defined(PULSE_TRAIN_X86_KERNELS)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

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
