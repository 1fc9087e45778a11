// The mixing step of a counter-based generator (the splitmix64 finalizer):
// noise taken as CounterHash(counter) at a frame depends on that frame alone,
// so two renders of one signal agree however they are cut into blocks.
#pragma once

#include <cstdint>

namespace ovtool {

inline uint64_t CounterHash(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace ovtool
