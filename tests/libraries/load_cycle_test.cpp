// A host scanning its module folder, or a user adding and removing a module,
// loads a library, uses it and frees it again, for as long as the host runs.
// Each cycle must leave nothing behind: after 10,000 cycles the process holds
// no more memory than after 100 (its commit charge on Windows, its resident
// size elsewhere), and the library really is gone after every free.
//
// This program loads the libraries only through these cycles, so nothing
// else in the process keeps them loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "ModuleLibrary.h"
#include "TestLibraries.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, whose types it uses
#include <psapi.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

constexpr int kFrames = 32;

/** The memory the process holds: commit charge, or resident size. Under
 *  qemu-user the resident size is the emulator's, whose translated code
 *  grows with every library loaded; there the guest's address space, as the
 *  emulator shows it in /proc/self/maps, is what a cycle could leave behind. */
uint64_t ProcessMemory() {
#if defined(_WIN32)
  // PagefileUsage is the process's commit charge (PrivateUsage, where
  // filled in, is the same figure).
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
#else
  if (ovtest::RunsUnderEmulator()) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 0;
    uint64_t mapped = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
      unsigned long long start = 0;
      unsigned long long end = 0;
      if (std::sscanf(line, "%llx-%llx", &start, &end) == 2) mapped += end - start;
    }
    std::fclose(maps);
    return mapped;
  }
  unsigned long size = 0;
  unsigned long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? uint64_t{resident} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

/** Whether the loader still has the library mapped. */
bool StillLoaded(const std::string& path) {
#if defined(_WIN32)
  std::vector<wchar_t> wide(path.size() + 1);
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  return GetModuleHandleW(wide.data()) != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

/** One cycle: load, one instance through Open, a block and Close, free.
 *  Returns the block's last output sample's bits, for the caller to compare. */
uint32_t Cycle(const std::string& path, bool sampler) {
  std::string error;
  std::unique_ptr<ovhost::ModuleLibrary> library = ovhost::ModuleLibrary::Load(path, &error);
  if (library == nullptr) {
    ADD_FAILURE() << error;
    return 0;
  }
  ModuleRecord* record = library->Main()(nullptr);
  if (record == nullptr) {
    ADD_FAILURE() << "main answered null";
    return 0;
  }
  std::vector<void*> variables;
  PinProperties properties{};
  while (record->dispatcher(record, kDispatchGetPinProperties, static_cast<int>(variables.size()),
                            0, &properties, 0.0f) == 1) {
    variables.push_back(properties.datatype == kPinAudio ? properties.variable : nullptr);
  }
  record->dispatcher(record, kDispatchSetSampleRate, 0, 0, nullptr, 1000.0f);
  record->dispatcher(record, kDispatchOpen, 0, 0, nullptr, 0.0f);
  std::vector<std::vector<float>> buffers(variables.size(), std::vector<float>(kFrames, 0.0f));
  for (int i = 0; i < kFrames; ++i) {
    buffers[0][i] = i % 5 == 0 ? -0.5f : 0.25f * static_cast<float>(i % 4);
    if (sampler) {
      buffers[1][i] = 0.6f;                      // Pitch
      buffers[2][i] = i >= kFrames / 2 ? 1 : 0;  // Gate
      buffers[3][i] = i < kFrames / 2 ? 1 : 0;   // Record
    }
  }
  for (size_t pin = 0; pin < variables.size(); ++pin) {
    float* buffer = buffers[pin].data();
    if (variables[pin] != nullptr) std::memcpy(variables[pin], &buffer, sizeof buffer);
  }
  record->process(record, 0, kFrames);
  EXPECT_EQ(record->dispatcher(record, kDispatchClose, 0, 0, nullptr, 0.0f), 1);
  const std::vector<float>& out = buffers[sampler ? 7 : 2];
  return ovtest::BitsOf(out[kFrames - 1]) ^ ovtest::BitsOf(out[kFrames / 2 + 3]);
}

class LoadCycles : public ::testing::TestWithParam<const char*> {};

TEST_P(LoadCycles, TenThousandLoadUseFreeCyclesLeaveNothingBehind) {
  constexpr int kSettle = 100;
  constexpr int kCycles = 10000;
  constexpr uint64_t kAllowedGrowth = 256 * 1024;
  const std::string path = ovtest::LibraryPath(GetParam());
  const bool sampler = std::string(GetParam()) == "sampler";
  ASSERT_FALSE(StillLoaded(path)) << "loaded before the first cycle";
  const uint32_t first = Cycle(path, sampler);
  uint64_t settled = 0;
  for (int cycle = 1; cycle < kCycles; ++cycle) {
    ASSERT_EQ(Cycle(path, sampler), first) << "cycle " << cycle;
    if (cycle == 1 || cycle % 1000 == 0) {
      ASSERT_FALSE(StillLoaded(path)) << "cycle " << cycle;
    }
    if (cycle == kSettle - 1) settled = ProcessMemory();
  }
  const uint64_t last = ProcessMemory();
  ASSERT_GT(settled, 0u);
  const int64_t growth = static_cast<int64_t>(last) - static_cast<int64_t>(settled);
  RecordProperty("growth_bytes", std::to_string(growth));
  std::printf("memory after %d cycles: %llu bytes; after %d: %llu (%+lld)\n", kSettle,
              static_cast<unsigned long long>(settled), kCycles,
              static_cast<unsigned long long>(last), static_cast<long long>(growth));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer holds freed memory back in its quarantine, so the resident
  // size says nothing about the library here; its leak check at exit does.
  (void)kAllowedGrowth;
#else
  EXPECT_LE(growth, static_cast<int64_t>(kAllowedGrowth));
#endif
}

INSTANTIATE_TEST_SUITE_P(Deliverables, LoadCycles, ::testing::Values("pulse_train", "sampler"));

}  // namespace
