/** @file
 * The modules' arithmetic is defined with IEEE 754 defaults: round to nearest
 * and gradual underflow. Hosts often run their audio thread with
 * flush-to-zero and denormals-are-zero set, which would change results, so the
 * entry points run the module in the default environment and hand the host's
 * back on return.
 */
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define OV_HAS_MXCSR 1
#endif

namespace ov {

/** Sets the IEEE default environment for its lifetime and hands the caller's
 *  back at its end; the entry points hold one around every call. */
class ScopedIeeeEnvironment {
 public:
#if defined(OV_HAS_MXCSR)
  // All exceptions masked, round to nearest, FTZ and DAZ off.
  static constexpr unsigned kDefaultMxcsr = 0x1F80;
  // The control bits; the low six are sticky exception flags, which say
  // nothing about how arithmetic is done, so a host whose word differs from
  // the default only in them is left alone (two register writes saved on
  // every call).
  static constexpr unsigned kControlBits = 0xFFC0;
  ScopedIeeeEnvironment() noexcept
      : m_host_mxcsr(_mm_getcsr()),
        m_changed((m_host_mxcsr & kControlBits) != kDefaultMxcsr) {
    if (m_changed) _mm_setcsr(kDefaultMxcsr);
  }
  ~ScopedIeeeEnvironment() {
    if (m_changed) _mm_setcsr(m_host_mxcsr);
  }

 private:
  unsigned m_host_mxcsr;  // the host's control and status word, restored on return
  bool m_changed;         // whether the host's control bits had to be replaced
#else
  ScopedIeeeEnvironment() noexcept = default;
#endif
 public:
  ScopedIeeeEnvironment(const ScopedIeeeEnvironment&) = delete;
  ScopedIeeeEnvironment& operator=(const ScopedIeeeEnvironment&) = delete;
};

}  // namespace ov
