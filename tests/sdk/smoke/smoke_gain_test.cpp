// The installed host layer drives the library as the host does: load it,
// call `main`, open it, render blocks with a pin change inside one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "HeapCallCounter.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace {

const ovhost::ModuleLibrary& Library() {
  static std::string error;
  static const auto library = ovhost::ModuleLibrary::Load(OV_MODULE_LIBRARY_PATH, &error);
  if (!library) ADD_FAILURE() << error;
  return *library;
}

std::unique_ptr<ovhost::HostedModule> Opened(int frames) {
  auto hosted = ovhost::HostedModule::Create(Library().Main());
  hosted->Open();
  hosted->AllocateBuffers(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) hosted->Buffer(0)[i] = static_cast<float>(i + 1);
  return hosted;
}

TEST(SmokeGain, AppliesTheGainFromTheSampleOfItsUpdate) {
  auto hosted = Opened(16);
  ASSERT_EQ(hosted->PinCount(), 3);
  hosted->UpdatePinFloat(5, 2, kPinStatic, 0.5f);
  {
    ovhost::HeapCallCounter heap;
    hosted->Process(0, 16);
    EXPECT_EQ(heap.Allocations(), 0u);
  }
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hosted->Buffer(1)[i], static_cast<float>(i + 1) * (i < 5 ? 1.0f : 0.5f));
  }
}

/** A "threadsafe" death test's child runs the program anew, which it cannot
 *  under qemu-user (the linux-aarch64 suites: the kernel does not know the
 *  processor); there the process the kernel sees is the emulator, and the
 *  child forks without exec. */
const char* DeathTestStyle() {
  char name[64] = {};
  if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    if (read && std::strncmp(name, "qemu-", 5) == 0) return "fast";
  }
  return "threadsafe";
}

TEST(SmokeGain, AssertionNamesTheFrameworksFile) {
  GTEST_FLAG_SET(death_test_style, DeathTestStyle());
#if defined(GTEST_USES_SIMPLE_RE)
  const char* message = "Assertion failed: sampleFrames > 0, file ov_sdk/OVModule_base\\.cpp, line \\d+";
#else
  const char* message = "Assertion failed: sampleFrames > 0, file ov_sdk/OVModule_base\\.cpp, line [0-9]+";
#endif
  EXPECT_DEATH(Opened(16)->Process(0, 0), message);
}

}  // namespace
