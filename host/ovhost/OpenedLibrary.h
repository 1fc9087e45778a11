// A module library as the commands meet it: loaded into this process when it
// is of ovhost's own kind, otherwise run by a companion of its kind. The
// commands ask it for the module's description, a render instance and the
// validation checks, and keep files, plots and printing to themselves.
#pragma once

#include <memory>
#include <string>

#include "IsolatedRun.h"
#include "LibraryKind.h"
#include "ModuleDescription.h"
#include "ModuleLibrary.h"
#include "Renderer.h"
#include "ValidationChecks.h"

namespace ovtool {

class OpenedLibrary {
 public:
  /** Reads the kind of `path` from its header and loads it here when it is
   *  ovhost's own. Throws UsageError for a missing file, a library of a kind
   *  ovhost cannot run, or a companion that is not there to run it. */
  static std::unique_ptr<OpenedLibrary> Open(const std::string& path);

  const std::string& Path() const { return m_path; }
  LibraryKind Kind() const { return m_kind; }
  /** The library loaded here; null when a companion runs it. */
  const ovhost::ModuleLibrary* Local() const { return m_local.get(); }

  /** The module's properties and pin table. */
  ModuleDescription Describe() const;
  /** An instance to render through, not yet started, and the module's
   *  description as read where the instance lives. */
  std::unique_ptr<RenderInstance> NewRenderInstance(ModuleDescription* module) const;
  /** One check in a process of its own (a child here, or a companion). */
  CheckOutcome RunCheck(const CheckDefinition& check, const ModuleDescription& module,
                        uint64_t seed, int runs) const;

 private:
  OpenedLibrary(std::string path, LibraryKind kind) : m_path(std::move(path)), m_kind(kind) {}
  /** The library's path as its companion is to open it. */
  std::string CompanionPath() const;

  std::string m_path;  // as the user gave it
  LibraryKind m_kind;
  std::unique_ptr<ovhost::ModuleLibrary> m_local;
};

}  // namespace ovtool
