/** @file
 * Sample times are 32-bit counts that wrap after 2^32 samples (about 27 hours
 * at 44.1 kHz). Comparing them by their signed difference keeps a module
 * working across the wrap; for times less than 2^31 apart it agrees with the
 * plain unsigned comparison.
 */
#pragma once

#include <cstdint>

namespace ov {

/** Sample time `a` comes before `b`, across the wrap. */
constexpr bool IsBefore(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}

/** Sample time `a` is `b` or later, across the wrap. */
constexpr bool IsNotBefore(uint32_t a, uint32_t b) { return !IsBefore(a, b); }

}  // namespace ov
