/** @file
 * Contract checks on the host's obligations. They stay compiled in whatever
 * NDEBUG says: a host that breaks the protocol gets a clear message and an
 * abnormal end instead of silent memory damage.
 */
#pragma once

namespace ov {
/** Reports "Assertion failed: CONDITION, file FILE, line LINE" on standard
 *  error and ends the process abnormally; control never returns. */
[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line) noexcept;
}  // namespace ov

/** Checks `condition`, reporting `text`: the condition as the host's contract
 *  states it; it differs from the tested expression only where times are
 *  compared wrap-safely. */
#define OV_ASSERT_TEXT(condition, text) \
  ((condition) ? static_cast<void>(0) : ::ov::AssertionFailed(text, __FILE__, __LINE__))
/** Checks `condition`, reporting its own text. */
#define OV_ASSERT(condition) OV_ASSERT_TEXT(condition, #condition)
