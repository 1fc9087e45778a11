#include "OvAssert.h"

#include <cstdio>
#include <cstdlib>

namespace ov {

// The message is put together from pieces rather than with fprintf: on
// Windows the C++ runtime would otherwise replace the C library's printf
// with a whole printf implementation of its own, in every DLL, for one line.
void AssertionFailed(const char* condition, const char* file, int line) noexcept {
  char digits[12];  // a line number, __LINE__, is never negative
  char* first = digits + sizeof digits;
  *--first = '\0';
  unsigned value = static_cast<unsigned>(line);
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const char* const pieces[] = {"Assertion failed: ", condition, ", file ", file, ", line ",
                                first, "\n"};
  for (const char* piece : pieces) std::fputs(piece, stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ov
