// The modules' arithmetic is defined with IEEE 754 defaults: round to nearest
// and gradual underflow. Hosts often run their audio thread with
// flush-to-zero and denormals-are-zero set, which would change results, so the
// entry points run the module in the default environment and hand the host's
// back on return.
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define OV_HAS_MXCSR 1
#endif

namespace ov {

class ScopedIeeeEnvironment {
 public:
#if defined(OV_HAS_MXCSR)
  // All exceptions masked, round to nearest, FTZ and DAZ off.
  static constexpr unsigned kDefaultMxcsr = 0x1F80;
  ScopedIeeeEnvironment() noexcept : m_host_mxcsr(_mm_getcsr()) {
    if (m_host_mxcsr != kDefaultMxcsr) _mm_setcsr(kDefaultMxcsr);
  }
  ~ScopedIeeeEnvironment() {
    if (m_host_mxcsr != kDefaultMxcsr) _mm_setcsr(m_host_mxcsr);
  }

 private:
  unsigned m_host_mxcsr;  // the host's control and status word, restored on return
#else
  ScopedIeeeEnvironment() noexcept = default;
#endif
 public:
  ScopedIeeeEnvironment(const ScopedIeeeEnvironment&) = delete;
  ScopedIeeeEnvironment& operator=(const ScopedIeeeEnvironment&) = delete;
};

}  // namespace ov
