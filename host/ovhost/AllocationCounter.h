// Counts calls of the global allocation functions while counting is switched
// on. The ovhost executable exports its operator new and delete, so a loaded
// module library's allocations (it links the C++ runtime dynamically) reach
// them and are counted too.
#pragma once

#include <cstddef>

namespace ovtool {

class AllocationCounter {
 public:
  /** Starts counting from zero. */
  AllocationCounter();
  /** Stops counting. */
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  /** Counts only between Resume and Pause (it starts paused). */
  void Resume();
  void Pause();
  size_t Allocations() const;
  size_t Deallocations() const;
};

}  // namespace ovtool
