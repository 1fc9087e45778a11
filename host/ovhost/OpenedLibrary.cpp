/*
 * Sends each request for a library either to this process or to a companion, depending on the kind
 * found in its header. Open makes that choice once: m_local is set for a library of ovhost's own
 * kind and stays null otherwise, and the other methods branch on it. Usage errors from a companion
 * are rethrown with the user's spelling of the path.
 */
#include "OpenedLibrary.h"

#include "CompanionModule.h"
#include "CompanionProcess.h"
#include "ModuleLoading.h"
#include "UsageError.h"

namespace ovtool {

std::unique_ptr<OpenedLibrary> OpenedLibrary::Open(const std::string& path) {
  // The checks for a missing file or a folder come first, as for a native one.
  CheckLibraryFile(path);
  const LibraryHeader header = ReadLibraryHeader(path);
  std::unique_ptr<OpenedLibrary> library(new OpenedLibrary(path, header.kind));
  // Tested before the companion kinds, so an i686 build of ovhost loads i686 libraries itself.
  if (header.kind == OwnKind()) {
    library->m_local = LoadModuleLibrary(path);
  } else if (header.kind != LibraryKind::kLinuxI686 && header.kind != LibraryKind::kWindowsI686) {
    throw UsageError("cannot load module library '" + path + "': it is " + header.description +
                     "; ovhost runs libraries for " + KindName(OwnKind()) +
                     ", linux-i686 (ELF 32-bit x86) and windows-i686 (PE x86)");
  }
  return library;
}

namespace {

/** A companion's message with the path it was given shown as the user gave it. */
UsageError AsGiven(const UsageError& error, const std::string& given, const std::string& shown) {
  std::string text = error.what();
  if (given != shown) {
    for (size_t at = text.find(given); at != std::string::npos; at = text.find(given, at)) {
      text.replace(at, given.size(), shown);
      // Continues after the inserted text. If given is "m.dll" and shown is "./m.dll", searching
      // from the same place would find the new text again and never end.
      at += shown.size();
    }
  }
  return UsageError(text);
}

}  // namespace

std::string OpenedLibrary::CompanionPath() const {
  // The companion for this kind gets the path as WinePath returns it, which is why errors need
  // translating back.
  if (m_kind == LibraryKind::kWindowsI686) return WinePath(m_path);
  return m_path;
}

ModuleDescription OpenedLibrary::Describe() const {
  // The temporary instance lives until the end of this statement, long enough for its texts to be
  // copied.
  if (m_local != nullptr) return ovtool::Describe(*CreateInstance(*m_local));
  try {
    return DescribeInCompanion(m_kind, CompanionPath());
  } catch (const UsageError& error) {
    throw AsGiven(error, CompanionPath(), m_path);
  }
}

// Locally, the description comes from a short-lived instance of its own, so the one returned for
// rendering has not been used to read it.
std::unique_ptr<RenderInstance> OpenedLibrary::NewRenderInstance(ModuleDescription* module) const {
  if (m_local != nullptr) {
    *module = ovtool::Describe(*CreateInstance(*m_local));
    return LocalRenderInstance(*m_local);
  }
  try {
    return CompanionRenderInstance(m_kind, CompanionPath(), module);
  } catch (const UsageError& error) {
    throw AsGiven(error, CompanionPath(), m_path);
  }
}

CheckOutcome OpenedLibrary::RunCheck(const CheckDefinition& check, const ModuleDescription& module,
                                     uint64_t seed, int runs) const {
  if (m_local == nullptr) {
    try {
      // A function cannot cross to another process, so the check goes by name; the module
      // description is used on the local path alone.
      return RunCheckInCompanion(m_kind, CompanionPath(), check.name, seed, runs,
                                 check.timeout_seconds);
    } catch (const UsageError& error) {
      throw AsGiven(error, CompanionPath(), m_path);
    }
  }
  const ValidationContext context{*m_local, module, seed, runs};
  // Capturing by reference works because RunIsolated returns after the check has ended, and the
  // forked child has its own copy of this stack.
  return RunIsolated([&](CheckProgress& progress) { return check.run(context, progress); },
                     check.timeout_seconds);
}

}  // namespace ovtool
