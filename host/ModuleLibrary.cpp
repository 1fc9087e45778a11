/*
 * Opens a module library, looks up its entry function and returns both as one object, or null with
 * an optional error text.
 */
#include "ModuleLibrary.h"

namespace ovhost {

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, std::string* error) {
  std::string why;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Open(path, &why);
  if (library == nullptr) {
    if (error != nullptr) *error = "cannot load module library '" + path + "': " + why;
    return nullptr;
  }
  auto main = reinterpret_cast<ModuleMainFunction>(library->Symbol("main"));
  if (main == nullptr) {
    if (error != nullptr) *error = "'" + path + "' exports no function 'main'";
    // Returning here destroys the local DynamicLibrary, as no ModuleLibrary took it over.
    return nullptr;
  }
  return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(std::move(library), main, path));
}

}  // namespace ovhost
