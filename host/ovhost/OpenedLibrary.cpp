/*
 * Opens a module library by looking only at its file, then hands all work on it to companions.
 * Open settles the path and the kind, and the object holds nothing else. Describe,
 * NewRenderInstance and RunCheck each pass that pair on, with the path in the form the companion
 * needs, and turn it back into the user's path in any UsageError.
 */
#include "OpenedLibrary.h"

#include "CompanionModule.h"
#include "CompanionProcess.h"
#include "ModuleLoading.h"
#include "UsageError.h"

namespace ovtool {

std::unique_ptr<OpenedLibrary> OpenedLibrary::Open(const std::string& path) {
  // The checks for a missing file or a folder come first.
  CheckLibraryFile(path);
  const LibraryHeader header = ReadLibraryHeader(path);
  const LibraryKind own = OwnKind();
  // The host's own kind and these four pass; any other is refused with the kinds named. A kind
  // added here belongs in the message below as well.
  if (header.kind != own && header.kind != LibraryKind::kLinuxI686 &&
      header.kind != LibraryKind::kWindowsI686 && header.kind != LibraryKind::kLinuxAarch64 &&
      header.kind != LibraryKind::kWasm32) {
    throw UsageError("cannot load module library '" + path + "': it is " + header.description +
                     "; ovhost runs libraries for " + KindName(own) +
                     ", linux-i686 (ELF 32-bit x86), windows-i686 (PE x86), linux-aarch64 "
                     "(ELF 64-bit AArch64) and wasm32 (WebAssembly)");
  }
  RequireWholeLibrary(path);
  return std::unique_ptr<OpenedLibrary>(new OpenedLibrary(path, header.kind));
}

namespace {

/** A companion's message with the path it was given shown as the user gave it. */
UsageError AsGiven(const UsageError& error, const std::string& given, const std::string& shown) {
  std::string text = error.what();
  if (given != shown) {
    // The search goes on behind the inserted text. Without that step, a shown path containing the
    // given one, such as "b" shown as "abc", would be found and replaced without end.
    for (size_t at = text.find(given); at != std::string::npos; at = text.find(given, at)) {
      text.replace(at, given.size(), shown);
      at += shown.size();
    }
  }
  return UsageError(text);
}

}  // namespace

std::string OpenedLibrary::CompanionPath() const {
  // Only windows-i686 libraries get a converted path; for the others AsGiven sees two equal paths
  // and leaves the message as it is.
  if (m_kind == LibraryKind::kWindowsI686) return WinePath(m_path);
  return m_path;
}

ModuleDescription OpenedLibrary::Describe() const {
  try {
    return DescribeInCompanion(m_kind, CompanionPath());
  } catch (const UsageError& error) {
    throw AsGiven(error, CompanionPath(), m_path);
  }
}

std::unique_ptr<RenderInstance> OpenedLibrary::NewRenderInstance(ModuleDescription* module) const {
  try {
    return CompanionRenderInstance(m_kind, CompanionPath(), module);
  } catch (const UsageError& error) {
    throw AsGiven(error, CompanionPath(), m_path);
  }
}

CheckOutcome OpenedLibrary::RunCheck(const CheckDefinition& check, uint64_t seed, int runs) const {
  try {
    // Of the check's definition, only its name and timeout are passed on.
    return RunCheckInCompanion(m_kind, CompanionPath(), check.name, seed, runs,
                               check.timeout_seconds);
  } catch (const UsageError& error) {
    throw AsGiven(error, CompanionPath(), m_path);
  }
}

}  // namespace ovtool
