// What the libFuzzer entry points of every fuzz target do: load the module
// library built for it once, before fuzzing starts (so libFuzzer counts the
// library's coverage), and play one host session per input against the
// target's model of the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "HostSession.h"
#include "ModuleLibrary.h"
#include "PinTable.h"

namespace ovfuzz {

inline std::unique_ptr<ovhost::ModuleLibrary>& FuzzedLibrary() {
  static std::unique_ptr<ovhost::ModuleLibrary> library;
  return library;
}

/** For LLVMFuzzerInitialize: loads the library at `path` and reads its pin
 *  table (PinTable.h); fails the run if it cannot. */
inline int LoadFuzzedLibrary(const char* path) {
  std::string error;
  FuzzedLibrary() = ovhost::ModuleLibrary::Load(path, &error);
  if (FuzzedLibrary() == nullptr) Fail("%s", error.c_str());
  ReadPinTable(*FuzzedLibrary());
  return 0;
}

/** For LLVMFuzzerTestOneInput: one session of the loaded library, checked
 *  against a fresh `Model`. */
template <class Model>
int RunSession(const uint8_t* data, size_t size) {
  Model model;
  FuzzInput input(data, size);
  Session session(*FuzzedLibrary(), model);
  session.Run(input);
  return 0;
}

}  // namespace ovfuzz
