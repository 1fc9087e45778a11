/*
 * Finds built libraries by target name and loads them on demand. The accessors share one table, so
 * a name is loaded at its first request and the same object is returned from then on. Apart from
 * that, it detects an emulated run from the process name the kernel reports.
 */
#include "TestLibraries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace ovtest {

namespace {

const ovhost::ModuleLibrary& Loaded(const std::string& name) {
  static std::map<std::string, std::unique_ptr<ovhost::ModuleLibrary>> libraries;
  // Indexing adds a null entry for a new name, so null means not loaded yet. The reference stays
  // valid while other names are added.
  std::unique_ptr<ovhost::ModuleLibrary>& slot = libraries[name];
  if (slot == nullptr) {
    std::string error;
    slot = ovhost::ModuleLibrary::Load(LibraryPath(name), &error);
    if (slot == nullptr) {
      ADD_FAILURE() << error;
      // A reference must be returned and there is no library to refer to, so the program ends once
      // the loader's message is recorded.
      std::abort();
    }
  }
  return *slot;
}

}  // namespace

std::string LibraryPath(const std::string& name) {
  if (name == "pulse_train") return OV_PULSE_TRAIN_LIBRARY;
  if (name == "sampler") return OV_SAMPLER_LIBRARY;
  if (name == "sampler_baseline_kernels") return OV_SAMPLER_BASELINE_KERNELS_LIBRARY;
  if (name == "ov_test_module") return OV_TEST_MODULE_LIBRARY;
  // Any other name is taken to be a path already.
  return name;
}

const ovhost::ModuleLibrary& PulseTrainLibrary() { return Loaded("pulse_train"); }
const ovhost::ModuleLibrary& SamplerLibrary() { return Loaded("sampler"); }
const ovhost::ModuleLibrary& SamplerBaselineKernelsLibrary() {
  return Loaded("sampler_baseline_kernels");
}
const ovhost::ModuleLibrary& TestModuleLibrary() { return Loaded("ov_test_module"); }

bool RunsUnderEmulator() {
#if defined(__linux__)
  static const bool emulated = [] {
    char name[64] = {};
    std::FILE* comm = std::fopen("/proc/self/comm", "r");
    if (comm == nullptr) return false;
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    return read && std::strncmp(name, "qemu-", 5) == 0;
  }();
  return emulated;
#else
  return false;
#endif
}

}  // namespace ovtest
