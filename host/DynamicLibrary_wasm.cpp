#include <cstring>

#include "DynamicLibrary.h"
#include "WasmModuleRecords.h"

namespace ovhost {

// A wasm32 module library is no shared library of this program's: it is
// instantiated beside it (WasmModuleRecords.h), and its `main` is the one
// that carries calls into that instance.
std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path,
                                                     std::string* error) {
  if (!LoadWasmLibrary(path, error)) return nullptr;
  static int loaded;  // a handle that is not null; the instance lives on the other side
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(&loaded));
}

// The instance lives until the program ends, as a library that is never
// unloaded does.
DynamicLibrary::~DynamicLibrary() = default;

void* DynamicLibrary::Symbol(const char* name) const {
  const bool found = m_handle != nullptr && std::strcmp(name, "main") == 0;
  return found ? reinterpret_cast<void*>(&WasmLibraryMain) : nullptr;
}

}  // namespace ovhost
