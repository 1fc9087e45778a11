/*
 * Replaces the program's global operator new and delete with forms that run on malloc and free,
 * count their calls and can refuse allocations on request. The figures and switches are
 * process-wide atomics, so a HeapCallCounter holds no state of its own and two at once would
 * disturb each other. On Windows, constructing a counter also redirects the msvcrt heap imports of
 * the module libraries loaded by then, which sends their calls through the same counting and
 * refusing. The redirection outlasts the counter; after that the calls are just passed on.
 */
#include "HeapCallCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <cstring>
#endif

namespace {

// These are constant-initialized, so an operator new that runs during static initialization,
// before main, already finds them usable.
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_allocations{0};
std::atomic<size_t> g_deallocations{0};
std::atomic<int> g_refusals{0};
std::atomic<void (*)(size_t)> g_on_failure{nullptr};

/** An allocation the system refused (not one refused on purpose). */
void SystemRefused(size_t size) {
  if (void (*handler)(size_t) = g_on_failure.load()) handler(size);
}

/** Whether this allocation is one of those to refuse; counts it off. */
bool Refusing() {
  int left = g_refusals.load(std::memory_order_relaxed);
  // A failed exchange reloads `left`, so threads racing here never take the same refusal. On
  // success `left` keeps the old value: with 2 refusals set, two calls see 2 and 1 and are
  // refused, the third sees 0 and goes through.
  while (left > 0 && !g_refusals.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

#if defined(_WIN32)
// A DLL carries its own C++ runtime, whose operator new never reaches ours.
// Its heap calls do reach the C library through the DLL's import table, so
// the counter takes the place of msvcrt's allocation functions there.
using MallocFunction = void*(__cdecl*)(size_t);
using CallocFunction = void*(__cdecl*)(size_t, size_t);
using ReallocFunction = void*(__cdecl*)(void*, size_t);
using FreeFunction = void(__cdecl*)(void*);

HMODULE CLibrary() { return GetModuleHandleA("msvcrt.dll"); }

template <class Function>
Function CLibraryFunction(const char* name) {
  // GetProcAddress reads msvcrt's export table, which the redirection leaves alone, so the counted
  // functions reach the real ones instead of calling themselves.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(CLibrary(), name)));
}

void* __cdecl CountedMalloc(size_t size) {
  static const MallocFunction real = CLibraryFunction<MallocFunction>("malloc");
  // Counted before the refusal is decided, so a refused call appears in the figures too.
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return Refusing() ? nullptr : real(size);
}

void* __cdecl CountedCalloc(size_t count, size_t size) {
  static const CallocFunction real = CLibraryFunction<CallocFunction>("calloc");
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return Refusing() ? nullptr : real(count, size);
}

void* __cdecl CountedRealloc(void* memory, size_t size) {
  static const ReallocFunction real = CLibraryFunction<ReallocFunction>("realloc");
  // A realloc counts as one allocation and no deallocation: malloc, realloc, free gives 2 and 1.
  // When refused, the old block stays valid and still belongs to the caller.
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  return Refusing() ? nullptr : real(memory, size);
}

void __cdecl CountedFree(void* memory) {
  static const FreeFunction real = CLibraryFunction<FreeFunction>("free");
  if (memory != nullptr && g_counting.load(std::memory_order_relaxed)) g_deallocations.fetch_add(1);
  real(memory);
}

struct Replacement {
  const char* name;
  void* function;
};

const Replacement kReplacements[] = {{"malloc", reinterpret_cast<void*>(&CountedMalloc)},
                                     {"calloc", reinterpret_cast<void*>(&CountedCalloc)},
                                     {"realloc", reinterpret_cast<void*>(&CountedRealloc)},
                                     {"free", reinterpret_cast<void*>(&CountedFree)}};

/** Points the module's imports of msvcrt's heap functions at the counted ones. */
void RedirectHeapImports(HMODULE module) {
  // A module handle is the address the module is mapped at; the offsets in its headers are
  // relative to that.
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "msvcrt.dll") != 0) continue;
    if (library->OriginalFirstThunk == 0) continue;  // no name table to match against
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    // The two tables run in parallel: the loader has overwritten `addresses` with function
    // pointers, so the names can only be read from `names`. Both must advance together, even past
    // skipped entries.
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* import =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const Replacement& replacement : kReplacements) {
        if (std::strcmp(reinterpret_cast<const char*>(import->Name), replacement.name) != 0)
          continue;
        const auto target = reinterpret_cast<ULONG_PTR>(replacement.function);
        // Each new counter walks the same libraries again; entries redirected earlier need no
        // second write.
        if (addresses->u1.Function == target) continue;
        DWORD protection = 0;
        // The import table may sit in read-only pages, so it is made writable for the store and
        // then given its former protection back.
        VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE,
                       &protection);
        addresses->u1.Function = target;
        VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, protection,
                       &protection);
      }
    }
  }
}

/** Every module library loaded now (a DLL exporting `main`) gets counted. */
void WatchModuleLibraries() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return;
  MODULEENTRY32 entry;
  // Module32First fails unless the structure's size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
    // The executable is left out because its operator new already counts; redirecting its malloc
    // as well could count one allocation twice.
    if (entry.hModule != GetModuleHandleA(nullptr) &&
        GetProcAddress(entry.hModule, "main") != nullptr)
      RedirectHeapImports(entry.hModule);
  }
  CloseHandle(snapshot);
}
#endif

void* CountedAllocateNoThrow(size_t size) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  // Returns before SystemRefused, so the failure handler hears nothing of deliberate refusals.
  // They apply even while counting is paused.
  if (Refusing()) return nullptr;
  // malloc(0) may return null, which would pass for a failure here; asking for one byte avoids
  // that.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) SystemRefused(size);
  return memory;
}

void* CountedAllocate(size_t size) {
  void* memory = CountedAllocateNoThrow(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void CountedRelease(void* memory) noexcept {
  if (memory == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed)) g_deallocations.fetch_add(1);
  std::free(memory);
}

}  // namespace

// The array, nothrow and sized forms are replaced along with the plain ones, so that memory from
// any of these news is freed by the matching std::free.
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

namespace ovhost {

// The handler runs inside the failing allocation, on the allocating thread. It must not throw, as
// its caller is noexcept, and a failing operator new within it would call it again.
void SetAllocationFailureHandler(void (*handler)(size_t size)) { g_on_failure.store(handler); }

void CountHeapCallsElsewhere(size_t allocations, size_t deallocations) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  g_allocations.fetch_add(allocations);
  g_deallocations.fetch_add(deallocations);
}

HeapCallCounter::HeapCallCounter(Start start) {
  // Counting goes off first and on last, so the library walk and the resetting of the figures are
  // not themselves counted.
  g_counting = false;
#if defined(_WIN32)
  WatchModuleLibraries();
#endif
  g_allocations = 0;
  g_deallocations = 0;
  g_counting = start == Start::kCounting;
}

HeapCallCounter::~HeapCallCounter() {
  g_counting = false;
  // Refusals not yet used up are dropped, or they would hit unrelated allocations later. The
  // counts stay readable until the next counter resets them.
  g_refusals = 0;
}

void HeapCallCounter::Resume() { g_counting = true; }

void HeapCallCounter::Pause() { g_counting = false; }

// Replaces what is left of an earlier request rather than adding to it; 0 cancels it.
void HeapCallCounter::RefuseNextAllocations(int count) { g_refusals = count; }

size_t HeapCallCounter::Allocations() const { return g_allocations.load(); }

size_t HeapCallCounter::Deallocations() const { return g_deallocations.load(); }

}  // namespace ovhost
