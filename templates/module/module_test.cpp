// @MODULE_TITLE@: the tests. They load the built library, call its `main` and
// drive the module through its record with the SDK's host layer, as the host
// does. OV_MODULE_LIBRARY_PATH names the built library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "HeapCallCounter.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace {

using ovhost::HostedModule;

// The test sees only the built library, so these indices repeat Module::Pin by hand and must
// change together with the order in GetPinProperties.
constexpr int kSignalIn = 0;
constexpr int kSignalOut = 1;

// Loaded on first use and shared by every test. The function returns a reference, so a failed load
// has nothing to return: the loader's message is recorded and the process ends.
const ovhost::ModuleLibrary& Library() {
  static const std::unique_ptr<ovhost::ModuleLibrary> library = [] {
    std::string error;
    auto loaded = ovhost::ModuleLibrary::Load(OV_MODULE_LIBRARY_PATH, &error);
    if (loaded == nullptr) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return loaded;
  }();
  return *library;
}

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(ModuleDescription, PropertiesAndPins) {
  auto hosted = HostedModule::Create(Library().Main());
  ASSERT_NE(hosted, nullptr);
  ModuleProperties module{};
  ASSERT_TRUE(hosted->GetModuleProperties(&module));
  EXPECT_STREQ(module.name, "@MODULE_TITLE@");
  EXPECT_STREQ(module.id, "@MODULE_ID@");
  PinProperties pin{};
  ASSERT_TRUE(hosted->GetPinProperties(kSignalIn, &pin));
  EXPECT_STREQ(pin.name, "Signal In");
  EXPECT_EQ(pin.direction, kPinIn);
  EXPECT_EQ(pin.datatype, kPinAudio);
  ASSERT_TRUE(hosted->GetPinProperties(kSignalOut, &pin));
  EXPECT_STREQ(pin.name, "Signal Out");
  EXPECT_EQ(pin.direction, kPinOut);
  EXPECT_EQ(pin.datatype, kPinAudio);
  // Index 2 is the first past the last pin; a pin added to the module moves this limit.
  EXPECT_FALSE(hosted->GetPinProperties(2, &pin));
}

class Rendering : public ::testing::Test {
 protected:
  // Not zero, so that a sample time cannot pass for a frame number.
  static constexpr uint32_t kStart = 1000;  // the host's clock at creation
  void SetUp() override {
    HostedModule::Options options;
    options.start_clock = kStart;
    hosted = HostedModule::Create(Library().Main(), options);
    ASSERT_NE(hosted, nullptr);
    hosted->Open();
    hosted->AllocateBuffers(128);
    for (int i = 0; i < 128; ++i) hosted->Buffer(kSignalIn)[i] = 0.01f * static_cast<float>(i);
  }
  std::unique_ptr<HostedModule> hosted;
};

// A block of 64 frames at offset 16 of the buffers, with a status change of
// the input due at its frame 10.
TEST_F(Rendering, CopiesTheInputAndReportsItsStatusAtItsFrame) {
  // Due at clock 1010, inside the block, so the 64 frames are rendered as two spans: buffer
  // indices 16 to 25, then 26 to 79. The copy must show no seam between them.
  hosted->UpdatePin(kStart + 10, kSignalIn, kPinStreaming, 0);
  hosted->Process(16, 64);
  for (int i = 0; i < 128; ++i) {
    const bool inside = i >= 16 && i < 80;
    // Outside 16 to 79 the output must still be zero, which catches a routine that ignores
    // bufferOffset or runs past its span.
    const float expected = inside ? hosted->Buffer(kSignalIn)[i] : 0.0f;
    ASSERT_EQ(BitsOf(hosted->Buffer(kSignalOut)[i]), BitsOf(expected)) << "buffer index " << i;
  }
  const auto reports = hosted->RequestsOf(kHostReportPinStatus);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].index, kSignalOut);
  EXPECT_EQ(reports[0].value, kPinStreaming);
  EXPECT_EQ(reports[0].ptr, kStart + 10);
}

TEST_F(Rendering, MakesNoHeapCall) {
  ovhost::HeapCallCounter counter(ovhost::HeapCallCounter::Start::kPaused);
  for (int block = 0; block < 4; ++block) {
    // Due five frames into the block, so the counted part includes applying an event and reporting
    // a status, not just copying. The counter is paused here because queuing the event may
    // allocate.
    hosted->UpdatePin(hosted->HostClock() + 5, kSignalIn, kPinStreaming, 0);
    counter.Resume();
    hosted->Process(0, 32);
    counter.Pause();
  }
  EXPECT_EQ(counter.Allocations(), 0u);
  EXPECT_EQ(counter.Deallocations(), 0u);
}

}  // namespace
