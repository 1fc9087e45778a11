// Counts calls of the global allocation functions made anywhere in the
// process, module libraries included. On ELF the test executables export
// their operator new, so a loaded library's calls resolve to it. A Windows
// DLL has its own C++ runtime; there the counter also counts the heap calls
// each loaded module library makes to the C library (malloc, calloc, realloc,
// free), which every operator new and delete of the DLL ends in.
#pragma once

#include <cstddef>

namespace ovtest {

class HeapCounter {
 public:
  HeapCounter();   // starts counting from zero; libraries loaded later are not seen on Windows
  ~HeapCounter();  // stops counting
  size_t Allocations() const;
  size_t Deallocations() const;
};

}  // namespace ovtest
