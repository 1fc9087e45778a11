/*
 * Replaces the program's global operator new and delete with versions built on malloc and free
 * that count calls while a flag is on. AllocationCounter objects hold no state of their own: they
 * switch the flag and read the totals, so two alive at once would share and reset the same counts.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Atomic because allocations can come from several threads. Relaxed order is enough for the
// increments, since no other data is published through them.
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_allocations{0};
std::atomic<size_t> g_deallocations{0};

void* CountedAllocate(size_t size) {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhaustion, so an empty request asks for one
  // byte. The call was counted above, even if it fails.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void* CountedAllocateNoThrow(size_t size) noexcept {
  if (g_counting.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void CountedRelease(void* memory) noexcept {
  // Deleting null is legal and releases nothing, so it is not counted.
  if (memory == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed))
    g_deallocations.fetch_add(1, std::memory_order_relaxed);
  std::free(memory);
}

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocateNoThrow(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocateNoThrow(size);
}
void operator delete(void* memory) noexcept { CountedRelease(memory); }
void operator delete[](void* memory) noexcept { CountedRelease(memory); }
void operator delete(void* memory, size_t) noexcept { CountedRelease(memory); }
void operator delete[](void* memory, size_t) noexcept { CountedRelease(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { CountedRelease(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { CountedRelease(memory); }

namespace ovtool {

AllocationCounter::AllocationCounter() {
  g_counting = false;
  g_allocations = 0;
  g_deallocations = 0;
}

AllocationCounter::~AllocationCounter() { g_counting = false; }

void AllocationCounter::Resume() { g_counting = true; }
void AllocationCounter::Pause() { g_counting = false; }
size_t AllocationCounter::Allocations() const { return g_allocations.load(); }
size_t AllocationCounter::Deallocations() const { return g_deallocations.load(); }

}  // namespace ovtool
