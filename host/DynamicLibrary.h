/** @file
 * The loader seam: opens a shared library and finds a symbol in it. One
 * implementation per platform's loader; nothing else in the host layer knows
 * which loader it runs on.
 */
#pragma once

#include <memory>
#include <string>

namespace ovhost {

/** One opened shared library, closed again on destruction. */
class DynamicLibrary {
 public:
  /** Opens `path`; null with `error` set when the loader refuses it. */
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path, std::string* error);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  /** The address of the exported symbol `name`, or null. */
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : m_handle(handle) {}
  void* m_handle;  // the loader's handle, released on destruction
};

}  // namespace ovhost
