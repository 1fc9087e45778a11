// Wave Folder, chapter 5: the tests.
//
// A test drives the built library the way the host does: it loads the
// library, calls its `main`, and talks to the module through the record.
// The SDK's host layer (ov::host) plays the host: it owns a buffer per audio
// pin, queues pin updates at sample times, renders blocks and records every
// request the module makes. OV_MODULE_LIBRARY_PATH names the built library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HeapCallCounter.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace {

using ovhost::HostedModule;
using ovhost::HostRequest;

// The pins, as the host knows them: by index.
constexpr int kSignalIn = 0;
constexpr int kDrive = 1;
constexpr int kShape = 2;
constexpr int kSignalOut = 3;

/** The library under test, loaded once and kept, as the host keeps a
 *  library while it has instances. */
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

TEST(WaveFolderDescription, PropertiesAndPins) {
  auto hosted = HostedModule::Create(Library().Main());  // the host may ask before Open
  ASSERT_NE(hosted, nullptr);
  ModuleProperties module{};
  ASSERT_TRUE(hosted->GetModuleProperties(&module));
  EXPECT_STREQ(module.name, "Wave Folder");
  EXPECT_STREQ(module.id, "SDK example Wave Folder");

  static const char kUntouched[] = "untouched";
  struct PinCase {
    const char* name;
    int direction;
    int datatype;
    const char* default_value;
    const char* items;
  };
  const PinCase pins[] = {
      {"Signal In", kPinIn, kPinAudio, "0", kUntouched},
      {"Drive", kPinIn, kPinFloat, "1", kUntouched},
      {"Shape", kPinIn, kPinEnum, "0", "Fold,Wrap"},
      {"Signal Out", kPinOut, kPinAudio, kUntouched, kUntouched},
  };
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    PinProperties p{};
    p.defaultValue = p.datatypeExtra = kUntouched;
    ASSERT_TRUE(hosted->GetPinProperties(index, &p));
    EXPECT_STREQ(p.name, pins[index].name);
    EXPECT_EQ(p.direction, pins[index].direction);
    EXPECT_EQ(p.datatype, pins[index].datatype);
    EXPECT_STREQ(p.defaultValue, pins[index].default_value);
    EXPECT_STREQ(p.datatypeExtra, pins[index].items);
  }
  PinProperties past{};
  EXPECT_FALSE(hosted->GetPinProperties(4, &past));
  EXPECT_FALSE(hosted->GetPinProperties(-1, &past));
}

/** An opened instance with a buffer of 256 frames on each audio pin. Its
 *  clock starts at 1000, so sample times and buffer indexes differ. The
 *  input steps through -1, -0.75, ..., 1, nine frames a round. */
class WaveFolder : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 1000;
  static constexpr int kRound = 9;

  void SetUp() override {
    HostedModule::Options options;
    options.start_clock = kStart;
    hosted = HostedModule::Create(Library().Main(), options);
    ASSERT_NE(hosted, nullptr);
    hosted->Open();
    hosted->AllocateBuffers(256);
    for (int i = 0; i < 256; ++i) In()[i] = 0.25f * static_cast<float>(i % kRound - 4);
  }
  float* In() const { return hosted->Buffer(kSignalIn); }
  float* Out() const { return hosted->Buffer(kSignalOut); }
  /** The statuses reported for "Signal Out", each with its sample time. */
  std::vector<std::pair<uint32_t, int>> OutputReports() const {
    std::vector<std::pair<uint32_t, int>> reports;
    for (const HostRequest& r : hosted->RequestsOf(kHostReportPinStatus)) {
      EXPECT_EQ(r.index, kSignalOut) << "only the output reports a status";
      reports.emplace_back(static_cast<uint32_t>(r.ptr), r.value);
    }
    return reports;
  }

  std::unique_ptr<HostedModule> hosted;
};

// Levels within -1 .. 1 pass unchanged, bit for bit; the others fold back
// or wrap round, as often as the drive takes them past the edges.
TEST_F(WaveFolder, RendersEachShapeExactly) {
  struct Case {
    int shape;
    float drive;
    float in;
    float out;
  };
  const Case cases[] = {
      {0, 1.0f, 0.1f, 0.1f},     {0, 1.0f, -1.0f, -1.0f}, {0, 1.0f, 1.5f, 0.5f},
      {0, 1.0f, -1.25f, -0.75f}, {0, 1.0f, 3.0f, -1.0f},  {0, 2.0f, 0.75f, 0.5f},
      {0, 0.5f, 6.0f, -1.0f},    {1, 1.0f, 0.1f, 0.1f},   {1, 1.0f, 1.5f, -0.5f},
      {1, 1.0f, -1.25f, 0.75f},  {1, 3.0f, 0.5f, -0.5f},  {1, 1.0f, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "shape " << c.shape << ", drive " << c.drive << ", in " << c.in);
    const uint32_t now = hosted->HostClock();
    hosted->UpdatePin(now, kShape, kPinOneOff, c.shape);
    hosted->UpdatePinFloat(now, kDrive, kPinOneOff, c.drive);
    for (int i = 0; i < 16; ++i) In()[i] = c.in;
    hosted->Process(0, 16);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(BitsOf(Out()[i]), BitsOf(c.out)) << "frame " << i;
  }
}

// A block of 64 frames at offset 32 of the buffers, with a drive of 2 due at
// its frame 10: the frames before it render with drive 1, the rest with 2.
TEST_F(WaveFolder, AppliesAPinChangeAtItsFrame) {
  const float folded_at_drive_2[kRound] = {0.0f, -0.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
  hosted->UpdatePin(kStart, kSignalIn, kPinStreaming, 0);
  hosted->UpdatePinFloat(kStart + 10, kDrive, kPinOneOff, 2.0f);
  hosted->Process(32, 64);
  for (int i = 0; i < 64; ++i) {
    const int b = 32 + i;
    const float expected = i < 10 ? In()[b] : folded_at_drive_2[b % kRound];
    ASSERT_EQ(BitsOf(Out()[b]), BitsOf(expected)) << "frame " << i;
  }
  for (int b : {0, 31, 96, 255}) EXPECT_EQ(BitsOf(Out()[b]), 0u) << "outside the block: " << b;
  // The input streams, so the output does: reported at each change's time.
  EXPECT_EQ(OutputReports(), (std::vector<std::pair<uint32_t, int>>{{kStart, kPinStreaming},
                                                                    {kStart + 10, kPinStreaming}}));
  EXPECT_EQ(hosted->HostClock(), kStart + 64);
}

// Two changes inside one block switch the routine twice: wrap from frame 5,
// silence from frame 20, where a drive of 0 mutes whatever the input holds.
TEST_F(WaveFolder, SwitchesItsRoutineBetweenSpans) {
  const float wrapped[kRound] = {-1.0f, -0.75f, -0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.75f, -1.0f};
  hosted->UpdatePin(kStart + 5, kShape, kPinOneOff, 1);
  hosted->UpdatePinFloat(kStart + 20, kDrive, kPinOneOff, 0.0f);
  In()[25] = std::numeric_limits<float>::quiet_NaN();
  hosted->Process(0, 32);
  for (int i = 0; i < 32; ++i) {
    const float expected = i < 5 ? In()[i] : i < 20 ? wrapped[i % kRound] : 0.0f;
    ASSERT_EQ(BitsOf(Out()[i]), BitsOf(expected)) << "frame " << i;
  }
}

// The output reports the largest status of the inputs that shape it; while
// muted, the signal's own does not count. OneOff lasts for one report.
TEST_F(WaveFolder, ReportsTheOutputsStatus) {
  hosted->UpdatePin(kStart, kSignalIn, kPinStreaming, 0);
  hosted->UpdatePinFloat(kStart + 3, kDrive, kPinOneOff, 0.0f);      // muted: one change
  hosted->UpdatePin(kStart + 6, kSignalIn, kPinStreaming, 0);        // muted: silence holds
  hosted->UpdatePin(kStart + 9, kShape, kPinOneOff, 1);              // a change once more
  hosted->UpdatePinFloat(kStart + 12, kDrive, kPinOneOff, 2.0f);     // the signal again
  hosted->UpdatePin(kStart + 15, kSignalIn, kPinStatic, 0);          // a held input
  hosted->UpdatePinFloat(kStart + 18, kDrive, kPinStreaming, 3.0f);  // a moving drive
  hosted->Process(0, 32);
  EXPECT_EQ(OutputReports(), (std::vector<std::pair<uint32_t, int>>{{kStart, kPinStreaming},
                                                                    {kStart + 3, kPinOneOff},
                                                                    {kStart + 6, kPinStatic},
                                                                    {kStart + 9, kPinOneOff},
                                                                    {kStart + 12, kPinStreaming},
                                                                    {kStart + 15, kPinStatic},
                                                                    {kStart + 18, kPinStreaming}}));
}

// The real-time rule: rendering makes no heap call, with events applied
// inside the blocks (the framework allocates an event when it is queued).
TEST_F(WaveFolder, RendersWithoutHeapCalls) {
  ovhost::HeapCallCounter counter(ovhost::HeapCallCounter::Start::kPaused);
  for (int block = 0; block < 8; ++block) {
    const uint32_t start = hosted->HostClock();
    hosted->UpdatePin(start + 7, kShape, kPinOneOff, block % 2);
    hosted->UpdatePinFloat(start + 20, kDrive, kPinStreaming, 0.5f * static_cast<float>(block));
    counter.Resume();
    hosted->Process(0, 64);
    counter.Pause();
  }
  EXPECT_EQ(counter.Allocations(), 0u);
  EXPECT_EQ(counter.Deallocations(), 0u);
}

}  // namespace
