// "Signal to Pulse Train" towards the host: its properties and pins, the
// mirror of the input's status on the output, the sleep countdown, and no
// heap call while it renders.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "HostedModule.h"
#include "TestLibraries.h"
#include "pulse_train_pins.h"
#include "pulse_train_reference.h"

namespace {

using ovhost::HostedModule;
using ovhost::HostRequest;
using ovtest::BitsOf;

using namespace pulse_train_pins;

const char kMarkerText[] = "marker";
constexpr int32_t kMarkerWord = 0x5A5A5A5A;

class PulseTrainModule : public ::testing::Test {
 protected:
  void SetUp() override {
    HostedModule::Options options;
    options.start_clock = 5000;
    hosted = HostedModule::Create(ovtest::PulseTrainLibrary().Main(), options);
    ASSERT_NE(hosted, nullptr);
    hosted->Open();
    hosted->AllocateBuffers(4096);
    hosted->ClearRequests();
  }
  void Update(uint32_t time, int pin, int status, int32_t value = 0) {
    hosted->UpdatePin(time, pin, status, value);
  }
  /** Renders one block of `frames` and tells whether it asked to sleep. */
  bool BlockAsksToSleep(int frames) {
    hosted->ClearRequests();
    hosted->Process(0, frames);
    const std::vector<HostRequest> sleeps = hosted->RequestsOf(kHostRequestSleep);
    for (const HostRequest& r : sleeps) {
      EXPECT_EQ(r.index, 0);
      EXPECT_EQ(r.value, 0);
      EXPECT_EQ(r.ptr, 0u);
      EXPECT_EQ(BitsOf(r.opt), 0u);
    }
    EXPECT_LE(sleeps.size(), 1u) << "one span, at most one request";
    return !sleeps.empty();
  }
  size_t SleepRequests() const { return hosted->RequestsOf(kHostRequestSleep).size(); }

  std::unique_ptr<HostedModule> hosted;
};

TEST(PulseTrainProperties, ModuleDescribesItselfAndKeepsFlags) {
  auto hosted = HostedModule::Create(ovtest::PulseTrainLibrary().Main());
  ASSERT_NE(hosted, nullptr);
  ModuleProperties properties;
  properties.name = properties.id = properties.about = kMarkerText;
  properties.flags = kMarkerWord;
  ASSERT_TRUE(hosted->GetModuleProperties(&properties));  // needs no Open
  EXPECT_STREQ(properties.name, "Signal to Pulse Train");
  EXPECT_STREQ(properties.id, "wexlor Signal to Pulse Train");
  const std::string about = properties.about;
  const std::string first_line = "Signal to Pulse Train V1.1\n";
  EXPECT_EQ(about.substr(0, first_line.size()), first_line);
  EXPECT_GT(about.size(), first_line.size()) << "credit lines follow";
  EXPECT_EQ(properties.flags, kMarkerWord);
}

struct PinCase {
  int index;
  const char* name;
  int direction;
  int datatype;
  const char* datatype_extra;  // null: left as the caller filled it
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << "pin " << c.index; }

class PulseTrainPinProperties : public ::testing::TestWithParam<PinCase> {};

// The record followed by a few words more: nothing past `flags` may change
// (the framework's own query is a 32-byte record on the 32-bit target).
union PinQuery {
  PinProperties properties;
  unsigned char bytes[sizeof(PinProperties) + 8];
};
constexpr size_t kPastFlags = offsetof(PinProperties, flags) + sizeof(int32_t);

PinQuery MarkedQuery() {
  PinQuery query;
  std::memset(query.bytes, 0x5A, sizeof query.bytes);  // kMarkerWord in every word
  query.properties.name = query.properties.defaultValue = query.properties.datatypeExtra =
      kMarkerText;
  query.properties.variable = const_cast<char*>(kMarkerText);
  return query;
}

bool TailKeepsTheMarker(const PinQuery& query) {
  for (size_t i = kPastFlags; i < sizeof query.bytes; ++i) {
    if (query.bytes[i] != 0x5A) return false;
  }
  return true;
}

TEST_P(PulseTrainPinProperties, WritesOnlyTheFieldsThePinUses) {
  const PinCase& pin = GetParam();
  auto hosted = HostedModule::Create(ovtest::PulseTrainLibrary().Main());
  ASSERT_NE(hosted, nullptr);
  PinQuery query = MarkedQuery();
  ASSERT_TRUE(hosted->GetPinProperties(pin.index, &query.properties));
  const PinProperties& p = query.properties;
  EXPECT_STREQ(p.name, pin.name);
  EXPECT_EQ(p.direction, pin.direction);
  EXPECT_EQ(p.datatype, pin.datatype);
  EXPECT_STREQ(p.defaultValue, "0");
  EXPECT_STREQ(p.datatypeExtra, pin.datatype_extra != nullptr ? pin.datatype_extra : kMarkerText);
  EXPECT_EQ(p.flags, kMarkerWord);
  EXPECT_TRUE(TailKeepsTheMarker(query));
  EXPECT_NE(p.variable, static_cast<const void*>(kMarkerText));
  EXPECT_NE(p.variable, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Pins, PulseTrainPinProperties,
    ::testing::Values(PinCase{0, "Signal In", kPinIn, kPinAudio, nullptr},
                      PinCase{1, "Mode", kPinIn, kPinEnum, "Pos|Pos,Pos Only,Pos|Neg"},
                      PinCase{2, "   Pulse Train Out", kPinOut, kPinAudio, nullptr}));

TEST(PulseTrainPinVariables, EachPinHasItsOwnVariable) {
  auto hosted = HostedModule::Create(ovtest::PulseTrainLibrary().Main());
  ASSERT_EQ(hosted->PinCount(), 3);
  EXPECT_NE(hosted->Pins()[0].variable, hosted->Pins()[1].variable);
  EXPECT_NE(hosted->Pins()[1].variable, hosted->Pins()[2].variable);
  EXPECT_NE(hosted->Pins()[0].variable, hosted->Pins()[2].variable);
}

TEST(PulseTrainPinProperties, OtherIndexesAnswerFalseAndWriteNothing) {
  auto hosted = HostedModule::Create(ovtest::PulseTrainLibrary().Main());
  for (int index : {3, 4, -1, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(index);
    PinQuery query = MarkedQuery();
    const PinQuery untouched = query;
    EXPECT_FALSE(hosted->GetPinProperties(index, &query.properties));
    EXPECT_EQ(std::memcmp(&query, &untouched, sizeof query), 0);
  }
}

// Every pin change, "Mode" alone included, reports the status of "Signal In"
// on "   Pulse Train Out" at the change's sample time.
TEST_F(PulseTrainModule, OutputMirrorsTheInputStatusOnEveryPinChange) {
  struct Change {
    uint32_t time;
    int pin;
    int status;
    int reported;  // the input's status at the time
  };
  const Change changes[] = {
      {5010, kSignalIn, kPinStreaming, kPinStreaming},
      {5020, kMode, kPinOneOff, kPinStreaming},
      {5030, kSignalIn, kPinOneOff, kPinOneOff},  // seen as OneOff during the notification
      {5040, kMode, kPinStatic, kPinStatic},      // the input fell back to Static
      {5041, kSignalIn, 7, 7},                    // any status of 2 or more, unchanged
      {5050, kSignalIn, -3, -3},
      {5050, kMode, kPinStreaming, -3},
  };
  for (const Change& c : changes) Update(c.time, c.pin, c.status, 1);
  hosted->Process(0, 64);
  const std::vector<HostRequest> reports = hosted->RequestsOf(kHostReportPinStatus);
  ASSERT_EQ(reports.size(), std::size(changes));
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].index, kPulseTrainOut);
    EXPECT_EQ(reports[i].value, changes[i].reported);
    EXPECT_EQ(reports[i].ptr, changes[i].time);
    EXPECT_EQ(BitsOf(reports[i].opt), 0u);
  }
}

// The report comes before the routine changes: with a countdown of zero
// frames the first span after a Static update asks to sleep, after the report.
TEST_F(PulseTrainModule, ReportComesBeforeTheRoutineItChooses) {
  hosted->SetBlockSize(0);
  Update(5000, kSignalIn, kPinStatic);
  hosted->Process(0, 32);
  const std::vector<HostRequest>& requests = hosted->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, kHostReportPinStatus);
  EXPECT_EQ(requests[1].code, kHostRequestSleep);
}

struct CountdownCase {
  const char* name;
  int block_size;          // as set by the host; 1024 when left alone
  std::vector<int> spans;  // one block per span, no events after the arming update
  std::vector<bool> asks;  // whether each span ends with a sleep request
};

void PrintTo(const CountdownCase& c, std::ostream* os) { *os << c.name; }

class PulseTrainSleepCountdown : public PulseTrainModule,
                                 public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(PulseTrainSleepCountdown, AsksOnceABlockHasBeenRenderedThenOnEverySpan) {
  const CountdownCase& c = GetParam();
  if (c.block_size != 1024) hosted->SetBlockSize(c.block_size);
  Update(hosted->HostClock(), kSignalIn, kPinStatic);
  std::vector<bool> asks;
  for (int frames : c.spans) asks.push_back(BlockAsksToSleep(frames));
  EXPECT_EQ(asks, c.asks);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, PulseTrainSleepCountdown,
    ::testing::Values(CountdownCase{"Spans256OfBlock1024",
                                    1024,
                                    {256, 256, 256, 256, 256, 256},
                                    {false, false, false, true, true, true}},
                      CountdownCase{
                          "Spans1000OfBlock1024", 1024, {1000, 1000, 1000}, {false, true, true}},
                      CountdownCase{"OneSpanOfAWholeBlock", 1024, {1024, 1}, {true, true}},
                      CountdownCase{"BlockSizeZero", 0, {64, 64, 1}, {true, true, true}},
                      CountdownCase{"BlockSizeNegative", -5, {1, 1}, {true, true}},
                      CountdownCase{"BlockSizeTwo", 2, {1, 1, 1}, {false, true, true}}),
    [](const ::testing::TestParamInfo<CountdownCase>& info) { return info.param.name; });

TEST_F(PulseTrainModule, NeverAsksBeforeTheFirstPinChange) {
  hosted->SetBlockSize(0);
  for (int block = 0; block < 8; ++block) hosted->Process(0, 1024);
  EXPECT_TRUE(hosted->Requests().empty());
}

TEST_F(PulseTrainModule, StreamingInputNeverAsksAndAStaticOneStartsTheCountdown) {
  hosted->SetBlockSize(0);
  Update(hosted->HostClock(), kSignalIn, 5);
  for (int block = 0; block < 4; ++block) EXPECT_FALSE(BlockAsksToSleep(512));
  Update(hosted->HostClock(), kSignalIn, kPinStatic);
  EXPECT_TRUE(BlockAsksToSleep(512));
  Update(hosted->HostClock(), kSignalIn, kPinStreaming);
  EXPECT_FALSE(BlockAsksToSleep(512));
}

TEST_F(PulseTrainModule, OneOffAndNegativeStatusesCountAsNotStreaming) {
  for (int status : {static_cast<int>(kPinOneOff), -1, INT_MIN}) {
    SCOPED_TRACE(status);
    hosted->SetBlockSize(100);
    Update(hosted->HostClock(), kSignalIn, status);
    EXPECT_FALSE(BlockAsksToSleep(99));
    EXPECT_TRUE(BlockAsksToSleep(1));
  }
}

// A span that ends at a queued event never asks, even with the countdown run
// out; the span after the last event does.
TEST_F(PulseTrainModule, SpanEndingAtAQueuedEventNeverAsks) {
  hosted->SetBlockSize(0);
  Update(hosted->HostClock(), kSignalIn, kPinStatic);
  EXPECT_TRUE(BlockAsksToSleep(64));

  const uint32_t start = hosted->HostClock();
  for (uint32_t at : {start + 10, start + 20, start + 20, start + 50}) {
    OvEvent data{};
    data.time_stamp = at;
    data.eventType = kEventData;
    hosted->AddEvent(data);
  }
  hosted->ClearRequests();
  hosted->Process(0, 64);  // spans of 10, 10, 30 end at events; 14 ends the block
  EXPECT_EQ(SleepRequests(), 1u);

  // An event past the block's end is still queued when its last span ends.
  OvEvent later{};
  later.time_stamp = hosted->HostClock() + 64;
  later.eventType = kEventData;
  hosted->AddEvent(later);
  EXPECT_FALSE(BlockAsksToSleep(64));
  EXPECT_TRUE(BlockAsksToSleep(64));  // handled at its start, then the queue is empty
}

// Every pin change with a non-streaming input arms a full block of countdown
// again, a change of "Mode" alone included, whether or not one was running.
TEST_F(PulseTrainModule, EveryPinChangeWithANonStreamingInputReArmsTheCountdown) {
  Update(hosted->HostClock(), kSignalIn, kPinStatic);
  EXPECT_FALSE(BlockAsksToSleep(256));
  EXPECT_FALSE(BlockAsksToSleep(256));
  EXPECT_FALSE(BlockAsksToSleep(256));
  Update(hosted->HostClock() + 100, kMode, kPinStatic, 1);  // 256 left before this
  EXPECT_FALSE(BlockAsksToSleep(256));  // 100, then the update: 1024 - 156 = 868 left
  EXPECT_FALSE(BlockAsksToSleep(256));
  EXPECT_FALSE(BlockAsksToSleep(256));
  EXPECT_FALSE(BlockAsksToSleep(256));  // 100 left
  EXPECT_TRUE(BlockAsksToSleep(256));

  Update(hosted->HostClock(), kSignalIn, kPinOneOff);  // while asking: a full countdown again
  EXPECT_FALSE(BlockAsksToSleep(1000));
  EXPECT_TRUE(BlockAsksToSleep(24));
}

// The host may go on rendering a module that asked to sleep: every span is
// still rendered.
TEST_F(PulseTrainModule, RendersWhileAskingToSleep) {
  hosted->SetBlockSize(0);
  Update(hosted->HostClock(), kMode, kPinStatic, 2);
  float* input = hosted->Buffer(kSignalIn);
  const float* output = hosted->Buffer(kPulseTrainOut);
  for (int i = 0; i < 64; ++i) input[i] = (i / 4) % 2 == 0 ? 1.0f : -1.0f;
  for (int block = 0; block < 3; ++block) {
    SCOPED_TRACE(block);
    EXPECT_TRUE(BlockAsksToSleep(64));
    EXPECT_EQ(BitsOf(output[4]), pulse_train_reference::kNegativePulseBits);
    EXPECT_EQ(BitsOf(output[8]), pulse_train_reference::kPulseBits);
    EXPECT_EQ(BitsOf(output[9]), pulse_train_reference::kNoPulseBits);
  }
}

// Once the free list of queue entries has grown, rendering with events in
// every block calls the heap neither in the streaming routine nor while
// counting down or asking to sleep, in any mode.
TEST_F(PulseTrainModule, RenderingWithEventsMakesNoHeapCall) {
  hosted->SetBlockSize(300);
  float* input = hosted->Buffer(kSignalIn);
  for (int i = 0; i < 4096; ++i) input[i] = (i % 7) - 3.0f;
  auto queue_block = [&](int block) {
    const uint32_t start = hosted->HostClock();
    Update(start + 10, kMode, kPinStatic, block % 4);  // 3 leaves the output alone
    Update(start + 200, kSignalIn, block % 3 == 0 ? kPinStreaming : kPinStatic);
    Update(start + 900, kMode, kPinOneOff, (block + 1) % 3);
  };
  for (int block = 0; block < 4; ++block) {
    queue_block(block);
    hosted->Process(0, 1024);
  }
  size_t allocations = 0;
  size_t deallocations = 0;
  for (int block = 0; block < 24; ++block) {
    queue_block(block);
    hosted->ClearRequests();
    ovtest::HeapCounter heap;
    hosted->Process(block % 5, 1024 + block % 3);
    allocations += heap.Allocations();
    deallocations += heap.Deallocations();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(deallocations, 0u);
}

}  // namespace
