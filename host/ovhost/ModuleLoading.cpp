/*
 * Takes a module library from a path to a described instance. LoadModuleLibrary checks the file
 * and loads it, CreateInstance makes an instance from the loaded library's main, and Describe asks
 * that instance for its properties and pins. Each failed step becomes a UsageError, so callers
 * never receive a null pointer. No state is kept between the calls.
 */
#include "ModuleLoading.h"

#include <sys/stat.h>

#include <cstring>

#include "UsageError.h"

namespace ovtool {

namespace {

// Both records start zeroed, so a field the module leaves alone reads as
// absent rather than as whatever the stack held.
std::string TextOf(const char* text, bool* present) {
  *present = text != nullptr;
  // A null pointer and an empty text both give an empty string; `present` alone tells them apart.
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

ModuleDescription Describe(ovhost::HostedModule& module) {
  ModuleDescription description;
  ModuleProperties properties;
  std::memset(&properties, 0, sizeof properties);
  description.described = module.GetModuleProperties(&properties);
  if (description.described) {
    description.name = TextOf(properties.name, &description.has_name);
    description.id = TextOf(properties.id, &description.has_id);
    description.about = TextOf(properties.about, &description.has_about);
    description.flags = properties.flags;
  }
  // Pins are read even when the module gave no properties. A pin's row is added whatever
  // GetPinProperties does, so pins[i] is the pin with index i.
  for (int index = 0; index < module.PinCount(); ++index) {
    PinProperties pin;
    std::memset(&pin, 0, sizeof pin);
    module.GetPinProperties(index, &pin);
    PinDescription row;
    row.index = index;
    row.name = TextOf(pin.name, &row.has_name);
    row.direction = pin.direction;
    row.datatype = pin.datatype;
    row.default_text = TextOf(pin.defaultValue, &row.has_default);
    row.items_text = TextOf(pin.datatypeExtra, &row.has_items);
    // Only enum pins have their items split; for other datatypes the raw text stays in items_text
    // and items stays empty.
    if (row.datatype == kPinEnum) row.items = SplitItems(row.items_text);
    row.flags = pin.flags;
    description.pins.push_back(row);
  }
  return description;
}

void CheckLibraryFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw UsageError("module library '" + path + "' does not exist");
  }
  // stat follows symbolic links, so a link to a folder is refused here too.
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
  // A bare "gain.so" becomes "./gain.so", while "lib/gain.so" stays as typed. On Windows a colon
  // counts as well, so "C:gain.dll" is not prefixed.
  const std::string loadable =
      path.find_first_of(kFolderMarks) == std::string::npos ? "./" + path : path;
  std::string error;
  std::unique_ptr<ovhost::ModuleLibrary> library = ovhost::ModuleLibrary::Load(loadable, &error);
  if (library == nullptr) throw UsageError(error);
  return library;
}

std::unique_ptr<ovhost::HostedModule> CreateInstance(const ovhost::ModuleLibrary& library,
                                                     const ovhost::HostedModule::Options& options) {
  std::string refusal;
  std::unique_ptr<ovhost::HostedModule> instance =
      ovhost::HostedModule::Create(library.Main(), options, &refusal);
  if (instance == nullptr) {
    throw UsageError("'main' of '" + library.Path() + "' returned " + refusal);
  }
  return instance;
}

}  // namespace ovtool
