/** @file
 * Counts calls of the global allocation functions made anywhere in the
 * process, module libraries included. On ELF the executable linking this
 * exports its operator new (ENABLE_EXPORTS), so a loaded library's calls
 * resolve to it. A Windows DLL has its own C++ runtime; there the counter
 * also counts the heap calls each loaded module library makes to the C
 * library (malloc, calloc, realloc, free), which every operator new and
 * delete of the DLL ends in. A wasm32 library's calls of its own malloc and
 * free are counted where they are made and handed over here. It can also
 * make allocations fail.
 */
#pragma once

#include <cstddef>

namespace ovhost {

/** Calls `handler` whenever the system refuses an allocation made through
 *  the counted operator new (not one refused on purpose below), before the
 *  failure reaches the caller; null: nobody is told. A process under a
 *  memory limit tells its watcher so there. */
void SetAllocationFailureHandler(void (*handler)(size_t size));

/** Counts `allocations` and `deallocations` made in a heap this process does
 *  not own (a wasm32 module library's, in a memory of its own) as if made
 *  here: while a counter counts, they are added to its figures. */
void CountHeapCallsElsewhere(size_t allocations, size_t deallocations);

/** Counts the process's heap calls while it exists; one at a time. */
class HeapCallCounter {
 public:
  /** Whether counting starts at construction. */
  enum class Start {
    kCounting,  ///< counts from construction to destruction
    kPaused,    ///< counts only between Resume and Pause
  };

  /** Starts from zero. On Windows, module libraries loaded later are not seen. */
  explicit HeapCallCounter(Start start = Start::kCounting);
  /** Stops counting. */
  ~HeapCallCounter();
  HeapCallCounter(const HeapCallCounter&) = delete;
  HeapCallCounter& operator=(const HeapCallCounter&) = delete;

  /** Counts from here on. */
  void Resume();
  /** Stops counting until the next Resume; the counts stay. */
  void Pause();
  /** The next `count` allocations fail as on an exhausted heap: the
   *  throwing forms throw std::bad_alloc, the others return null. Lets a
   *  test see what a library does when the heap has nothing left for it;
   *  later calls succeed again, so a C++ runtime that needs its heap to
   *  report the failure (a DLL's own) still can. */
  void RefuseNextAllocations(int count);
  /** Allocations counted so far (operator new in all its forms; on Windows
   *  also the loaded libraries' malloc, calloc and realloc). */
  size_t Allocations() const;
  /** Deallocations counted so far (operator delete; on Windows also free). */
  size_t Deallocations() const;
};

}  // namespace ovhost
