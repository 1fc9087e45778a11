#include "ModuleLoading.h"

#include <sys/stat.h>

#include "UsageError.h"

namespace ovtool {

void CheckLibraryFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw UsageError("module library '" + path + "' does not exist");
  }
  if (S_ISDIR(status.st_mode)) throw UsageError("module library '" + path + "' is a directory");
}

std::unique_ptr<ovhost::ModuleLibrary> LoadModuleLibrary(const std::string& path) {
  CheckLibraryFile(path);
  // The loader searches the system's library folders for a name without a
  // folder; the user means the file they named.
#ifdef _WIN32
  const char* const kFolderMarks = "/\\:";
#else
  const char* const kFolderMarks = "/";
#endif
  const std::string loadable =
      path.find_first_of(kFolderMarks) == std::string::npos ? "./" + path : path;
  std::string error;
  std::unique_ptr<ovhost::ModuleLibrary> library = ovhost::ModuleLibrary::Load(loadable, &error);
  if (library == nullptr) throw UsageError(error);
  return library;
}

std::unique_ptr<ovhost::HostedModule> CreateInstance(const ovhost::ModuleLibrary& library,
                                                     const ovhost::HostedModule::Options& options) {
  std::unique_ptr<ovhost::HostedModule> instance =
      ovhost::HostedModule::Create(library.Main(), options);
  if (instance == nullptr) {
    throw UsageError("'main' of '" + library.Path() + "' returned no module record");
  }
  return instance;
}

}  // namespace ovtool
