// Counts calls of the global allocation functions made anywhere in the
// process, module libraries included (the test executables export their
// operator new, so a loaded library's calls resolve to it).
#pragma once

#include <cstddef>

namespace ovtest {

class HeapCounter {
 public:
  HeapCounter();   // starts counting from zero
  ~HeapCounter();  // stops counting
  size_t Allocations() const;
  size_t Deallocations() const;
};

}  // namespace ovtest
