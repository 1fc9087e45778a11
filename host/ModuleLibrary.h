/** @file
 * A loaded module library and its one entry, `main`.
 */
#pragma once

#include <memory>
#include <string>

#include "DynamicLibrary.h"
#include "OvProtocol.h"

namespace ovhost {

/** The type of a library's `main`: takes the host's callback, returns a new
 *  module's record, or null. */
using ModuleMainFunction = ModuleRecord* (*)(HostCallback callback);

/** A module library loaded for as long as the object lives; keep it while
 *  any of its modules exists. */
class ModuleLibrary {
 public:
  /** Loads `path` and resolves `main`; null with `error` set on failure. */
  static std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::string* error);

  /** The library's `main`, to hand to HostedModule::Create. */
  ModuleMainFunction Main() const { return m_main; }
  /** The path the library was loaded from. */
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
