/*
 * Loads each module library on the first call of its accessor and returns the same object from
 * then on; a failed load prints the path and the loader's error to stderr and exits, so callers
 * never see a null library.
 */
#include "BenchLibraries.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace ovbench {

namespace {

std::unique_ptr<ovhost::ModuleLibrary> LoadOrExit(const char* path) {
  std::string error;
  std::unique_ptr<ovhost::ModuleLibrary> library = ovhost::ModuleLibrary::Load(path, &error);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, error.c_str());
    std::exit(EXIT_FAILURE);
  }
  return library;
}

}  // namespace

const ovhost::ModuleLibrary& PulseTrainLibrary() {
  static const std::unique_ptr<ovhost::ModuleLibrary> library = LoadOrExit(OV_PULSE_TRAIN_LIBRARY);
  return *library;
}

const ovhost::ModuleLibrary& SamplerLibrary() {
  static const std::unique_ptr<ovhost::ModuleLibrary> library = LoadOrExit(OV_SAMPLER_LIBRARY);
  return *library;
}

}  // namespace ovbench
