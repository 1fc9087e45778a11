// A module library as the commands meet it: run by a companion of its kind,
// never loaded into ovhost. The commands ask it for the module's
// description, a render instance and the validation checks, and keep files,
// plots and printing to themselves.
#pragma once

#include <memory>
#include <string>

#include "CheckOutcome.h"
#include "LibraryKind.h"
#include "ModuleDescription.h"
#include "Renderer.h"
#include "ValidationChecks.h"

namespace ovtool {

class OpenedLibrary {
 public:
  /** Reads the kind of `path` from its header. Throws UsageError for a
   *  missing file, one that is not a whole library of a kind ovhost runs,
   *  or a companion that is not there to run it. Nothing maps the file yet. */
  static std::unique_ptr<OpenedLibrary> Open(const std::string& path);

  const std::string& Path() const { return m_path; }
  LibraryKind Kind() const { return m_kind; }

  /** The module's properties and pin table. */
  ModuleDescription Describe() const;
  /** An instance to render through, not yet started, and the module's
   *  description as read where the instance lives. */
  std::unique_ptr<RenderInstance> NewRenderInstance(ModuleDescription* module) const;
  /** One check in a companion of its own. */
  CheckOutcome RunCheck(const CheckDefinition& check, uint64_t seed, int runs) const;

 private:
  OpenedLibrary(std::string path, LibraryKind kind) : m_path(std::move(path)), m_kind(kind) {}
  /** The library's path as its companion is to open it. */
  std::string CompanionPath() const;

  std::string m_path;  // as the user gave it
  LibraryKind m_kind;
};

}  // namespace ovtool
