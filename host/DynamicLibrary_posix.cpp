#include <dlfcn.h>

#include "DynamicLibrary.h"

namespace ovhost {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path,
                                                     std::string* error) {
  // RTLD_LOCAL: each module library keeps its symbols to itself, as in the host.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = dlerror();
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { dlclose(m_handle); }

void* DynamicLibrary::Symbol(const char* name) const { return dlsym(m_handle, name); }

}  // namespace ovhost
