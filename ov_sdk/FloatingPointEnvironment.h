/** @file
 * The modules' arithmetic is defined with IEEE 754 defaults: round to nearest
 * and gradual underflow. Hosts often run their audio thread with
 * flush-to-zero and denormals-are-zero set, which would change results, so the
 * entry points run the module in the default environment and hand the host's
 * back on return.
 *
 * On 32-bit x86 the environment has a second half, the x87 unit's control
 * word. The modules' own arithmetic is SSE arithmetic, but the C library's
 * functions (pow among them) compute on the x87 unit and are written for the
 * word the C library sets up: every exception masked, round to nearest, and
 * 53-bit precision on Windows, 64-bit on Linux. A host's user-interface
 * thread often leaves another word behind (a graphics device may set 24-bit
 * precision, a debugging host unmask exceptions), so the entry points set
 * that word as well and hand the host's whole x87 environment back.
 *
 * On 64-bit ARM the one control register, FPCR, holds flush-to-zero, the
 * default-NaN mode, the rounding mode and the trap enables; the entry points
 * give the module the register's default, all of them off and round to
 * nearest, and hand the host's back. WebAssembly has no environment to set:
 * its arithmetic is always the IEEE default.
 */
#pragma once

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define OV_HAS_MXCSR 1
#endif

#if defined(__i386__)
/** Defined where the entry points also guard the x87 control word. */
#define OV_HAS_X87_GUARD 1
#endif

#if defined(__aarch64__)
/** Defined where the entry points guard the ARM floating-point control
 *  register. */
#define OV_HAS_FPCR 1
#endif

namespace ov {

#if defined(OV_HAS_FPCR)
/** The floating-point control register as it stands. */
inline unsigned long ReadFpcr() noexcept {
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
}
/** Sets the floating-point control register. */
inline void WriteFpcr(unsigned long fpcr) noexcept {
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr) : "memory");
}
#endif

}  // namespace ov

namespace ov {

/** Sets the IEEE default environment for its lifetime and hands the caller's
 *  back at its end; the entry points hold one around every call. */
class ScopedIeeeEnvironment {
 public:
#if defined(OV_HAS_FPCR)
  /** One read of the register when the host's is the default already. */
  ScopedIeeeEnvironment() noexcept
      : m_host_fpcr(ReadFpcr()), m_changed((m_host_fpcr & kControlBits) != 0) {
    if (__builtin_expect(m_changed, 0)) WriteFpcr(m_host_fpcr & ~kControlBits);
  }
  /** Hands back the host's register. */
  ~ScopedIeeeEnvironment() {
    if (__builtin_expect(m_changed, 0)) WriteFpcr(m_host_fpcr);
  }

 private:
  // Alternative half precision (26), default NaN (25), flush-to-zero (24),
  // the rounding mode (23:22), half-precision flush-to-zero (19) and the
  // trap enables (15, 12:8); all zero is the IEEE default. The other bits
  // are reserved and kept as the host has them.
  static constexpr unsigned long kControlBits = 0x07C89F00ul;
  unsigned long m_host_fpcr;  // the host's register, restored on return
  bool m_changed;             // whether the host's control bits had to be cleared
#elif defined(OV_HAS_MXCSR) || defined(OV_HAS_X87_GUARD)
  /** Replaces what differs from the defaults; one read of each control word
   *  when the host's already are the defaults. */
  ScopedIeeeEnvironment() noexcept
#if defined(OV_HAS_MXCSR)
      : m_host_mxcsr(_mm_getcsr()),
        m_changed((m_host_mxcsr & kControlBits) != kDefaultMxcsr)
#endif
  {
#if defined(OV_HAS_MXCSR)
    if (m_changed) _mm_setcsr(kDefaultMxcsr);
#endif
#if defined(OV_HAS_X87_GUARD)
    __asm__ volatile("fnstcw %0" : "=m"(m_host_x87_control) : : "memory");
    m_x87_changed = m_host_x87_control != kDefaultX87Control;
    if (__builtin_expect(m_x87_changed, 0)) {
      // (The word from the stack: no address of a constant to work out.)
      const unsigned short module_word = kDefaultX87Control;
      __asm__ volatile("fnstsw %0" : "=m"(m_host_x87_status) : : "memory");
      __asm__ volatile("fldcw %0" : : "m"(module_word) : "memory");
    }
#endif
  }
  /** Hands back the host's words: its MXCSR with its flags, and its x87
   *  control word with the status word's flags as the host left them. */
  ~ScopedIeeeEnvironment() {
#if defined(OV_HAS_X87_GUARD)
    if (__builtin_expect(m_x87_changed, 0)) RestoreHostX87();
#endif
#if defined(OV_HAS_MXCSR)
    if (m_changed) _mm_setcsr(m_host_mxcsr);
#endif
  }

 private:
#if defined(OV_HAS_MXCSR)
  // All exceptions masked, round to nearest, FTZ and DAZ off.
  static constexpr unsigned kDefaultMxcsr = 0x1F80;
  // The control bits; the low six are sticky exception flags, which say
  // nothing about how arithmetic is done, so a host whose word differs from
  // the default only in them is left alone (two register writes saved on
  // every call).
  static constexpr unsigned kControlBits = 0xFFC0;
  unsigned m_host_mxcsr;  // the host's control and status word, restored on return
  bool m_changed;         // whether the host's control bits had to be replaced
#endif
#if defined(OV_HAS_X87_GUARD)
  // The x87 word the C library's functions are written for: all exceptions
  // masked, round to nearest, precision 53 bits (Windows) or 64 bits (Linux).
#if defined(_WIN32)
  static constexpr unsigned short kDefaultX87Control = 0x027F;
#else
  static constexpr unsigned short kDefaultX87Control = 0x037F;
#endif
  // The exception flags in the x87 status word.
  static constexpr unsigned short kX87Flags = 0x003F;
  // Where fnstenv puts the control and the status word (32-bit layout).
  static constexpr int kEnvironmentControl = 0;
  static constexpr int kEnvironmentStatus = 4;

  /** The host's control word back, and its status word's flags as they
   *  were: flags the module's code raised would otherwise be pending under
   *  a word that unmasks them, and trap at the host's next x87 instruction.
   *  Most calls raise none, and loading the control word is all it takes. */
  void RestoreHostX87() noexcept {
    unsigned short status;
    __asm__ volatile("fnstsw %0" : "=m"(status) : : "memory");
    if (((status ^ m_host_x87_status) & kX87Flags) == 0) {
      __asm__ volatile("fldcw %0" : : "m"(m_host_x87_control) : "memory");
      return;
    }
    unsigned char environment[28];
    __asm__ volatile("fnstenv %0" : "=m"(environment) : : "memory");
    __builtin_memcpy(environment + kEnvironmentControl, &m_host_x87_control, 2);
    __builtin_memcpy(environment + kEnvironmentStatus, &m_host_x87_status, 2);
    __asm__ volatile("fldenv %0" : : "m"(environment) : "memory");
  }

  bool m_x87_changed;                  // whether the host's word had to be replaced
  unsigned short m_host_x87_control;   // the host's x87 control word
  unsigned short m_host_x87_status;    // its status word, read when the control word was replaced
#endif
#else
 public:
  // Written out, not defaulted: the entry points' guard is then a used
  // variable to the compiler on these targets too.
  ScopedIeeeEnvironment() noexcept {}
#endif
 public:
  ScopedIeeeEnvironment(const ScopedIeeeEnvironment&) = delete;
  ScopedIeeeEnvironment& operator=(const ScopedIeeeEnvironment&) = delete;
};

}  // namespace ov
