// The Sampler as the host meets it: properties, pins, the status shown on
// "Output", the length of the ring (observed through what a long recording
// keeps), hostile sample rates and lengths, and heap use while processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "sampler_test_host.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using namespace sampler_test;
using ovhost::HostRequest;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SamplerDefinition, ModuleProperties) {
  SamplerHost host;
  ModuleProperties properties;
  std::memset(&properties, 0, sizeof properties);
  ASSERT_TRUE(host.Hosted().GetModuleProperties(&properties));
  EXPECT_EQ(properties.flags, 0x200);
  EXPECT_STREQ(properties.name, "Sampler");
  EXPECT_STREQ(properties.id, "wexlor Sampler module");
  const std::string about = properties.about;
  EXPECT_EQ(about.rfind("Sampler module V0.9.1 beta\n", 0), 0u) << about;
  EXPECT_GT(about.size(), std::strlen("Sampler module V0.9.1 beta\n"));
}

struct PinRow {
  int index;
  const char* name;
  int direction;
  int datatype;
  const char* default_value;  // null: left as the host's record had it
  const char* items;          // null: left as the host's record had it
  bool flagged;               // false: flags left as the host's record had it
};

const PinRow kPinTable[] = {
    {0, "Input", kPinIn, kPinAudio, "0", nullptr, true},
    {1, "Pitch", kPinIn, kPinAudio, "5", nullptr, false},
    {2, "Gate", kPinIn, kPinAudio, "0", nullptr, false},
    {3, "Record", kPinIn, kPinAudio, "0", nullptr, true},
    {4, "Loop", kPinIn, kPinEnum, "0", "Off,On", false},
    {5, "Direction", kPinIn, kPinEnum, "0", "Foreward,Reverse", false},
    {6, "Monitor", kPinIn, kPinEnum, "0", "Off,On", false},
    {7, "Output", kPinOut, kPinAudio, nullptr, nullptr, false},
    {8, "Max Sample ms", kPinSetting, kPinFloat, "5000", nullptr, false},
};

TEST(SamplerDefinition, PinsAsTabledAndFieldsNotTabledKeepTheHostsValues) {
  SamplerHost host;
  const char* const sentinel = "untouched";
  std::vector<void*> variables;
  for (const PinRow& row : kPinTable) {
    SCOPED_TRACE(row.name);
    PinProperties properties;
    std::memset(&properties, 0, sizeof properties);
    properties.defaultValue = sentinel;
    properties.datatypeExtra = sentinel;
    properties.flags = 0x7;
    ASSERT_TRUE(host.Hosted().GetPinProperties(row.index, &properties));
    EXPECT_STREQ(properties.name, row.name);
    EXPECT_EQ(properties.direction, row.direction);
    EXPECT_EQ(properties.datatype, row.datatype);
    EXPECT_STREQ(properties.defaultValue, row.default_value ? row.default_value : sentinel);
    EXPECT_STREQ(properties.datatypeExtra, row.items ? row.items : sentinel);
    EXPECT_EQ(properties.flags, row.flagged ? 0x200 : 0x7);
    ASSERT_NE(properties.variable, nullptr);
    variables.push_back(properties.variable);
  }
  std::sort(variables.begin(), variables.end());
  EXPECT_EQ(std::unique(variables.begin(), variables.end()), variables.end())
      << "every pin drives its own variable";

  for (int index : {9, -1, 1000}) {
    SCOPED_TRACE(index);
    PinProperties properties;
    std::memset(&properties, 0xA5, sizeof properties);
    PinProperties before = properties;
    EXPECT_FALSE(host.Hosted().GetPinProperties(index, &properties));
    EXPECT_EQ(std::memcmp(&properties, &before, sizeof properties), 0);
  }
}

TEST(SamplerDefinition, OpenReportsTheOutputStreamingAtTheModulesClock) {
  ovhost::HostedModule::Options options;
  options.start_clock = 1234;
  auto hosted = ovhost::HostedModule::Create(ovtest::SamplerLibrary().Main(), options);
  hosted->Open();
  const std::vector<HostRequest> reports = hosted->RequestsOf(kHostReportPinStatus);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].index, kOutput);
  EXPECT_EQ(reports[0].value, kPinStreaming);
  EXPECT_EQ(reports[0].ptr, 1234u);
}

// Each update, of whichever pin, reports the largest status of pins 0 to 6 on
// "Output", at the update's time.
TEST(SamplerDefinition, EveryPinUpdateReportsTheLargestInputStatus) {
  struct Update {
    int pin;
    int status;
    int reported;
  };
  const Update updates[] = {
      {kLoop, kPinStatic, 0},  // every input static: 0, though Open said 2
      {kGate, kPinStreaming, 2},
      {kMonitor, kPinStatic, 2},  // Gate still streams
      {kInput, kPinOneOff, 2},
      {kGate, kPinStatic, 0},  // Input's OneOff has fallen back to Static
      {kRecord, kPinOneOff, 1},
      {kMaxSampleMs, kPinStreaming, 0},  // the setting does not take part
      {kPitch, kPinStreaming, 2},
      {kDirection, kPinStatic, 2},
  };
  SamplerHost host(44100.0f, 16);
  host.Hosted().ClearRequests();
  uint32_t time = host.Hosted().HostClock();
  for (const Update& update : updates) {
    SCOPED_TRACE(update.pin);
    if (update.pin == kMaxSampleMs) {
      host.SetMaxSampleMs(5000.0f, update.status);
    } else {
      host.Set(update.pin, 0, update.status);
    }
    host.Run(Silence(16));
    const std::vector<HostRequest> reports = host.Hosted().RequestsOf(kHostReportPinStatus);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].index, kOutput);
    EXPECT_EQ(reports[0].value, update.reported);
    EXPECT_EQ(reports[0].ptr, time);
    host.Hosted().ClearRequests();
    time += 16;
  }
}

/** Frames of the ring, seen from outside: a recording longer than the ring
 *  keeps its newest ring - 3 frames, which a single forward playback returns
 *  in order. Returns the count played; checks they are the newest ones. */
int KeptFramesOfLongRecording(SamplerHost& host, size_t recorded) {
  host.Run(Recording(Ramp(recorded)));
  const std::vector<float> played = host.Run(GateHigh(recorded + 4));
  size_t kept = 0;
  while (kept < played.size() && played[kept] != 0.0f) ++kept;
  EXPECT_GT(kept, 0u);
  for (size_t i = 0; i < kept; ++i) {
    if (played[i] != static_cast<float>(recorded - kept + 1 + i)) {
      ADD_FAILURE() << "frame " << i << " played " << played[i];
      break;
    }
  }
  for (size_t i = kept; i < played.size(); ++i) {
    if (played[i] != 0.0f) {
      ADD_FAILURE() << "frame " << i << " after the end played " << played[i];
      break;
    }
  }
  return static_cast<int>(kept);
}

struct RingCase {
  float sample_rate;
  float max_sample_ms;
  int ring_frames;
};

std::ostream& operator<<(std::ostream& out, const RingCase& c) {
  return out << c.sample_rate << " Hz, " << c.max_sample_ms << " ms: " << c.ring_frames;
}

class SamplerRingLength : public ::testing::TestWithParam<RingCase> {};

TEST_P(SamplerRingLength, LongRecordingKeepsTheNewestRingMinusThreeFrames) {
  const RingCase& c = GetParam();
  // Opened at 44100 Hz: an absurd rate would size the ring for the initial
  // 5000 ms at Open. The rate takes effect at the length's update.
  SamplerHost host(44100.0f, 4096);
  host.Hosted().SetSampleRate(c.sample_rate);
  host.SetMaxSampleMs(c.max_sample_ms);
  EXPECT_EQ(KeptFramesOfLongRecording(host, static_cast<size_t>(c.ring_frames) + 1000),
            c.ring_frames - 3);
}

INSTANTIATE_TEST_SUITE_P(
    SampleRatesAndLengths, SamplerRingLength,
    ::testing::Values(RingCase{44100.0f, 5000.0f, 262144},  // 220500 frames asked
                      RingCase{48000.0f, 5000.0f, 262144}, RingCase{96000.0f, 5000.0f, 524288},
                      RingCase{44100.0f, 10000.0f, 524288},
                      RingCase{44100.0f, 20000.0f, 524288},  // held at ten seconds
                      RingCase{44100.0f, 50000000.0f, 524288}, RingCase{44100.0f, kInf, 524288},
                      RingCase{44100.0f, 1.0f, 64},        // 44 frames asked
                      RingCase{44100.0f, 0.7256236f, 64},  // 32 asked: a power of two doubles
                      RingCase{44100.0f, 0.7029478f, 32},  // 30.99999 asked: truncated
                      RingCase{102.9f, 20000.0f, 1024},    // held at 102 * 10, not 1029
                      RingCase{1e9f, 0.01f, 16384},        // absurd rates with short lengths
                      RingCase{1e30f, 5e-25f, 512}));

TEST(SamplerRingLength, OpenSizesFromTheInitialLengthOf5000Ms) {
  SamplerHost host(44100.0f, 4096);
  EXPECT_EQ(KeptFramesOfLongRecording(host, 262144 + 1000), 262144 - 3);
}

// The smallest ring, two frames, shows in a one-frame recording: the region
// start has already moved on to frame 1, so the region 1..0 plays the silent
// frame 1 and then the recorded frame 0. Any longer ring leaves that region
// empty and plays nothing.
std::vector<float> OneFramePlayback(SamplerHost& host) {
  host.Run(Recording({7.0f}));
  return host.Run(GateHigh(4));
}

TEST(SamplerRingLength, OneFrameRecordingTellsTheTwoFrameRing) {
  SamplerHost reference(44100.0f, 64);
  reference.SetMaxSampleMs(1.0f);
  EXPECT_EQ(OneFramePlayback(reference), (std::vector<float>{0, 0, 0, 0}));

  struct Hostile {
    float sample_rate;
    float max_sample_ms;
  };
  const Hostile cases[] = {
      {44100.0f, 0.0f},     {44100.0f, -0.0f},     {44100.0f, -5000.0f}, {44100.0f, -kInf},
      {44100.0f, kNaN},     {44100.0f, 1e-45f},    {44100.0f, 0.02f},  // 0.882 frames asked
      {kNaN, 5000.0f},      {kInf, 0.0f},          {-kInf, 5000.0f},     {0.0f, 5000.0f},
      {-44100.0f, 5000.0f}, {-44100.0f, -5000.0f}, {-1e30f, -1e30f},     {1e-40f, 5000.0f},
      {kNaN, kNaN},         {0.4f, 20000.0f},  // 8 frames asked, held at 0 * 10
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sample_rate << " Hz, " << c.max_sample_ms << " ms");
    SamplerHost host(44100.0f, 64);
    host.Hosted().SetSampleRate(c.sample_rate);  // used from the next length update on
    host.SetMaxSampleMs(c.max_sample_ms);
    EXPECT_EQ(OneFramePlayback(host), (std::vector<float>{0, 7, 0, 0}));
  }
}

TEST(SamplerRingLength, EveryUpdateOfTheLengthDiscardsTheRecording) {
  SamplerHost host(44100.0f, 64);
  host.Run(Recording({1, 2, 3, 4, 5}));
  EXPECT_EQ(host.Run(GateHigh(6)), (std::vector<float>{1, 2, 3, 4, 5, 0}));
  host.Run(Silence(1));
  host.SetMaxSampleMs(5000.0f);  // the value it already has
  // The playback keeps its bounds and plays the new ring's silence.
  EXPECT_EQ(host.Run(GateHigh(6)), (std::vector<float>(6, 0.0f)));
}

TEST(SamplerRingLength, ANewSampleRateWaitsForTheNextLengthUpdate) {
  SamplerHost host(44100.0f, 4096);
  host.Hosted().SetSampleRate(96000.0f);
  EXPECT_EQ(KeptFramesOfLongRecording(host, 262144 + 1000), 262144 - 3);
  host.SetMaxSampleMs(5000.0f);
  EXPECT_EQ(KeptFramesOfLongRecording(host, 524288 + 1000), 524288 - 3);
}

// At absurd sample rates ten seconds exceed any sane ring; the length is held
// at 2^24 frames, so even an infinite rate asks for 64 MiB.
TEST(SamplerRingLength, AbsurdSampleRatesGetTheLongestRing) {
  constexpr int kLongest = 1 << 24;
  for (float rate : {kInf, 2e6f}) {
    SCOPED_TRACE(rate);
    SamplerHost host(44100.0f, 4096);
    host.Hosted().SetSampleRate(rate);
    host.SetMaxSampleMs(5000.0f);
    EXPECT_EQ(KeptFramesOfLongRecording(host, kLongest + 1000), kLongest - 3);
  }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Under an address-space limit that cannot hold the longest ring the module
// falls back to its two-frame ring and keeps working.
TEST(SamplerRingLength, RingTheHeapCannotHoldFallsBackToTwoFrames) {
  if (ovtest::RunsUnderEmulator()) {
    GTEST_SKIP() << "qemu-user does not hold its guest to an address-space limit";
  }
  SamplerHost host(44100.0f, 64);
  host.Hosted().SetSampleRate(kInf);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // What the process maps now plus 16 MiB: short of the ring's 64 MiB.
  long mapped_pages = 0;
  {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(std::fscanf(statm, "%ld", &mapped_pages), 1);
    std::fclose(statm);
  }
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(mapped_pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                     (rlim_t{16} << 20);
  const bool limited_ok = setrlimit(RLIMIT_AS, &limited) == 0;
  host.SetMaxSampleMs(5000.0f);  // ten seconds at an infinite rate: the longest ring asked
  const std::vector<float> played = OneFramePlayback(host);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  ASSERT_TRUE(limited_ok);
  EXPECT_EQ(played, (std::vector<float>{0, 7, 0, 0}));
}
#endif

// While the module records and plays, and while it applies updates of its
// enum pins, ProcessEntry makes no heap call; an update of "Max Sample ms"
// makes exactly the one that replaces the ring. Only the Process calls are
// counted: the host's own bookkeeping is not the module's.
TEST(SamplerDefinition, ProcessingMakesNoHeapCallButTheRingReplacement) {
  constexpr int kBlock = 64;
  SamplerHost host(44100.0f, kBlock);
  host.SetMaxSampleMs(100.0f);
  const Frames take =
      Recording(Ramp(320)) + GateHigh(192, 0.25f, 0.53f) + Silence(64) + GateHigh(128, 0.5f, 0.47f);
  ovhost::HostedModule& hosted = host.Hosted();
  size_t allocations = 0;
  size_t deallocations = 0;
  auto process_take = [&] {
    allocations = deallocations = 0;
    hosted.UpdatePin(hosted.HostClock() + 1, kLoop, kPinStatic, 1);
    hosted.UpdatePin(hosted.HostClock() + 2, kMonitor, kPinStreaming, 1);
    hosted.UpdatePin(hosted.HostClock() + 350, kDirection, kPinStatic, 1);
    hosted.UpdatePin(hosted.HostClock() + 600, kDirection, kPinStatic, 0);
    for (size_t start = 0; start < take.size(); start += kBlock) {
      for (int i = 0; i < kBlock; ++i) {
        const Frame& frame = take[start + static_cast<size_t>(i)];
        hosted.Buffer(kInput)[i] = frame.in;
        hosted.Buffer(kPitch)[i] = frame.pitch;
        hosted.Buffer(kGate)[i] = frame.gate;
        hosted.Buffer(kRecord)[i] = frame.record;
      }
      ovtest::HeapCounter heap;
      hosted.Process(0, kBlock);
      allocations += heap.Allocations();
      deallocations += heap.Deallocations();
    }
  };
  ASSERT_EQ(take.size() % kBlock, 0u);
  process_take();  // the host's request log and the queue's entries reach their size
  hosted.ClearRequests();
  process_take();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(deallocations, 0u);

  hosted.ClearRequests();
  host.SetMaxSampleMs(100.0f);
  ovtest::HeapCounter heap;
  hosted.Process(0, kBlock);
  EXPECT_EQ(heap.Allocations(), 1u);
  EXPECT_EQ(heap.Deallocations(), 1u);
}

}  // namespace
