// The global allocation functions of a module library on Windows, on the C
// library's heap (malloc and free of msvcrt.dll).
//
// A DLL carries its own C++ runtime. The compiler's allocation functions
// would bring its exception runtime with them, only to throw std::bad_alloc,
// and that runtime brings a thread library and a thread-local storage slot
// that stay behind when the host frees the DLL. The modules allocate with the
// nothrow forms only and are compiled without exceptions, so these forms are
// all the runtime they need. A DeferredCall record the host allocated on the
// same heap is released here with the global operator delete.
//
// Elsewhere the library shares the process's C++ runtime and its allocation
// functions, and this file compiles to nothing.
#if defined(_WIN32)

#include <cstdlib>
#include <new>

namespace {

void* Allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

/** The throwing forms, which no module uses: an exhausted heap ends the
 *  process, as the exception would have when it reached the host. */
void* AllocateOrEnd(std::size_t size) noexcept {
  void* memory = Allocate(size);
  if (memory == nullptr) std::abort();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrEnd(size); }
void* operator new[](std::size_t size) { return AllocateOrEnd(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

#endif  // _WIN32
