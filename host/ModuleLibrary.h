// A loaded module library and its one entry, `main`.
#pragma once

#include <memory>
#include <string>

#include "DynamicLibrary.h"
#include "OvProtocol.h"

namespace ovhost {

using ModuleMainFunction = ModuleRecord* (*)(HostCallback callback);

class ModuleLibrary {
 public:
  /** Loads `path` and resolves `main`; null with `error` set on failure. */
  static std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::string* error);

  ModuleMainFunction Main() const { return m_main; }
  const std::string& Path() const { return m_path; }

 private:
  ModuleLibrary(std::unique_ptr<DynamicLibrary> library, ModuleMainFunction main,
                std::string path)
      : m_library(std::move(library)), m_main(main), m_path(std::move(path)) {}

  std::unique_ptr<DynamicLibrary> m_library;  // keeps the code mapped
  ModuleMainFunction m_main;                  // the library's `main`
  std::string m_path;                         // as given to Load
};

}  // namespace ovhost
