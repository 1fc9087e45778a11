// The event queue and sample-accurate block splitting, seen through the
// framework test module's trace of routine calls and notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeapCounter.h"
#include "HostedModule.h"
#include "TestLibraries.h"
#include "TestModuleTrace.h"
#include "test_module/TestModuleProtocol.h"

namespace {

using ovhost::HostedModule;
using ovtest::TestModuleTrace;
using Trace = std::vector<std::string>;

// Each test opens the module at a chosen sample clock, queues events, processes blocks and
// compares the resulting trace, whose order is part of the check. A line such as "A(10,54)@1010"
// is a call of routine A at buffer offset 10 for 54 frames with the clock at 1010; "pin" and
// "data" lines are notifications. Event times are absolute clock values, while offsets are
// relative to the buffers. OpenAt must come first, since it creates the module that the other
// helpers use.
class EventQueue : public ::testing::Test {
 protected:
  void OpenAt(uint32_t clock) {
    HostedModule::Options options;
    options.start_clock = clock;
    hosted = HostedModule::Create(ovtest::TestModuleLibrary().Main(), options);
    ASSERT_NE(hosted, nullptr);
    hosted->Open();
    hosted->AllocateBuffers(4096);
    // Drops what was recorded while opening, so that a trace starts with the test's own events and
    // blocks.
    hosted->ClearRequests();
  }
  void Data(uint32_t time, int data, int value = 0) {
    OvEvent event{};
    event.time_stamp = time;
    event.eventType = kEventData;
    event.intParam = data;
    event.intParam2 = value;
    hosted->AddEvent(event);
  }
  Trace Routines() {
    Trace calls;
    for (const std::string& line : TestModuleTrace(*hosted)) {
      // Only routine lines start with a capital A or B; "pin" and "data" lines fall out.
      if (line[0] == 'A' || line[0] == 'B') calls.push_back(line);
    }
    return calls;
  }

  std::unique_ptr<HostedModule> hosted;
};

TEST_F(EventQueue, BlockWithoutEventsIsOneRoutineCall) {
  OpenAt(0);
  hosted->Process(0, 64);
  // Offset 7 moves only the place in the buffers. The clock continues from the 64 frames already
  // processed, hence @64.
  hosted->Process(7, 64);
  EXPECT_EQ(Routines(), (Trace{"A(0,64)@0", "A(7,64)@64"}));
}

TEST_F(EventQueue, BlockIsCutAtEventTimesAndEventsWaitPastTheEnd) {
  OpenAt(1000);
  hosted->UpdatePin(1010, kTestEnum, kPinStatic, 1);
  hosted->UpdatePin(1010, kTestFloat, kPinStatic, 2);
  // The block covers clocks 1000 to 1063, so 1064 is the first sample of the next one. The event
  // waits and is then handled before that block's routine call.
  hosted->UpdatePin(1064, kTestBool, kPinStreaming, 1);
  hosted->Process(0, 64);
  EXPECT_EQ(TestModuleTrace(*hosted), (Trace{"A(0,10)@1000", "pin 6 status 0", "pin 3 status 0",
                                             "A(10,54)@1010"}));
  EXPECT_FALSE(hosted->QueueEmpty());
  hosted->ClearRequests();
  hosted->Process(0, 64);
  EXPECT_EQ(TestModuleTrace(*hosted), (Trace{"pin 2 status 2", "A(0,64)@1064"}));
  EXPECT_TRUE(hosted->QueueEmpty());
}

// There is no span ahead of the event, and the trace must not show an empty call such as
// "A(0,0)@1000".
TEST_F(EventQueue, EventAtTheBlockStartIsHandledBeforeAnyRoutineCall) {
  OpenAt(1000);
  Data(1000, 7);
  hosted->Process(0, 64);
  EXPECT_EQ(TestModuleTrace(*hosted), (Trace{"data 7 value 0 @1000", "A(0,64)@1000"}));
}

TEST_F(EventQueue, EqualTimesKeepInsertionOrderAndEarlierStampsGoAhead) {
  OpenAt(0);
  Data(20, 1 + 10);
  Data(20, 2 + 10);
  Data(30, 3 + 10);
  Data(5, 4 + 10);   // before all: to the head
  Data(20, 5 + 10);  // behind the two at 20, before 30
  Data(30, 6 + 10);
  hosted->Process(0, 64);
  Trace data;
  for (const std::string& line : TestModuleTrace(*hosted)) {
    if (line.rfind("data", 0) == 0) data.push_back(line);
  }
  EXPECT_EQ(data, (Trace{"data 14 value 0 @5", "data 11 value 0 @20", "data 12 value 0 @20",
                         "data 15 value 0 @20", "data 13 value 0 @30", "data 16 value 0 @30"}));
  // Six events at three distinct times make three cuts: events sharing a time do not produce empty
  // spans between them.
  EXPECT_EQ(Routines(), (Trace{"A(0,5)@0", "A(5,15)@5", "A(20,10)@20", "A(30,34)@30"}));
}

TEST_F(EventQueue, RoutineChangedWhileHandlingAnEventAppliesToTheRestOfTheBlock) {
  OpenAt(0);
  Data(16, kTestUseRoutineB);
  // This event changes no routine; it only cuts the block again, showing that B stays in use after
  // the span in which it was chosen.
  Data(16 + 8, 99);
  hosted->Process(0, 64);
  EXPECT_EQ(Routines(), (Trace{"A(0,16)@0", "B(16,8)@16", "B(24,40)@24"}));
}

// Events at 110 and 150 lie before the new clock, and Process ends the program on a queued event
// older than its clock. Resume restamps them to 200 in their old order and leaves 300 alone. The
// second block starts at 264, so that event cuts it after 300 - 264 = 36 frames.
TEST_F(EventQueue, ResumeMovesEventsLeftBehindUpToTheNewClock) {
  OpenAt(100);
  Data(110, 1 + 20);
  Data(150, 2 + 20);
  Data(300, 3 + 20);
  hosted->SetHostClock(200);  // the host skipped the module for a while
  hosted->Resume();
  hosted->ClearRequests();
  hosted->Process(0, 64);
  EXPECT_EQ(TestModuleTrace(*hosted),
            (Trace{"data 21 value 0 @200", "data 22 value 0 @200", "A(0,64)@200"}));
  hosted->ClearRequests();
  hosted->Process(0, 64);
  EXPECT_EQ(TestModuleTrace(*hosted), (Trace{"A(0,36)@264", "data 23 value 0 @300", "A(36,28)@300"}));
}

TEST_F(EventQueue, UnknownEventTypesAreConsumedAtTheirTime) {
  OpenAt(0);
  for (int type : {1, 4, -1, 1000}) {
    OvEvent event{};
    event.time_stamp = 8;
    event.eventType = type;
    // The pointer holds a small number, not an address, so following it for an unknown type would
    // crash. Reading it as a pin index would add a "pin" line to the trace.
    event.ptrParam = reinterpret_cast<void*>(static_cast<intptr_t>(kTestEnum));
    hosted->AddEvent(event);
  }
  hosted->Process(0, 16);
  EXPECT_EQ(TestModuleTrace(*hosted), (Trace{"A(0,8)@0", "A(8,8)@8"}));
  EXPECT_TRUE(hosted->QueueEmpty());
}

TEST_F(EventQueue, DataEventPassesOnlyTheLow16Bits) {
  OpenAt(0);
  // The low half 0x0009 gives 9. In the next event 0xFFFF is read as a signed 16-bit number and
  // gives -1; the upper halves have no effect.
  Data(0, 50, 0x7FFF0009);
  Data(0, 60, 0x1234FFFF);
  hosted->Process(0, 4);
  EXPECT_EQ(TestModuleTrace(*hosted)[0], "data 50 value 9 @0");
  EXPECT_EQ(TestModuleTrace(*hosted)[1], "data 60 value -1 @0");
}

TEST_F(EventQueue, PinUpdateNamingNoPinIsConsumedAndIgnored) {
  OpenAt(0);
  // The first index is one past the last pin, and the negative ones would slip past a check of the
  // upper bound alone. The valid update queued behind them must still arrive.
  for (int index : {int{kTestDeclaredPins}, 1000, -1, -2147483647 - 1}) hosted->UpdatePin(4, index, 2, 5);
  hosted->UpdatePin(4, kTestEnum, kPinStreaming, 5);
  hosted->Process(0, 8);
  EXPECT_EQ(TestModuleTrace(*hosted), (Trace{"A(0,4)@0", "pin 6 status 2", "A(4,4)@4"}));
  EXPECT_TRUE(hosted->QueueEmpty());
}

// Deferred calls record what ran, and whether the record was released is
// left to the leak checkers of the sanitizer and valgrind runs.
int g_deferred_calls = 0;
int CountDeferredCall(void* user_data) {
  // Adding the caller's weight instead of 1 shows both that the call ran and that it received its
  // userData.
  g_deferred_calls += *static_cast<int*>(user_data);
  return 0;
}

TEST_F(EventQueue, DeferredCallRunsOnceAndANullRecordDoesNothing) {
  OpenAt(0);
  g_deferred_calls = 0;
  int weight = 3;
  // The record is allocated on its own because the module takes it over and releases it; a local
  // variable would not do.
  auto* call = static_cast<DeferredCall*>(::operator new(sizeof(DeferredCall)));
  call->userData = &weight;
  call->callback = &CountDeferredCall;
  OvEvent event{};
  event.time_stamp = 2;
  event.eventType = kEventDeferredCall;
  event.ptrParam = call;
  hosted->AddEvent(event);
  event.ptrParam = nullptr;
  hosted->AddEvent(event);
  hosted->Process(0, 8);
  // One run adds 3 and a second would make it 6. The event with the null record is consumed
  // without adding anything.
  EXPECT_EQ(g_deferred_calls, 3);
  EXPECT_TRUE(hosted->QueueEmpty());
}

TEST_F(EventQueue, CloseReleasesQueuedEventsAndTheirDeferredCallsUncalled) {
  OpenAt(0);
  g_deferred_calls = 0;
  int weight = 1;
  auto* call = static_cast<DeferredCall*>(::operator new(sizeof(DeferredCall)));
  call->userData = &weight;
  call->callback = &CountDeferredCall;
  OvEvent event{};
  event.time_stamp = 100;
  event.eventType = kEventDeferredCall;
  event.ptrParam = call;
  hosted->AddEvent(event);
  hosted->UpdatePin(100, kTestEnum, kPinStatic, 1);
  {
    // Counting starts after everything is queued, so the releases seen are those made during
    // Close. The bound is a minimum because Close also frees the module's own memory.
    ovtest::HeapCounter heap;
    EXPECT_EQ(hosted->Close(), 1);
    EXPECT_GE(heap.Deallocations(), 3u);  // two queue entries and the DeferredCall record
  }
  EXPECT_EQ(g_deferred_calls, 0);
}

TEST_F(EventQueue, HostMayReuseItsEventRecordRightAfterAdding) {
  OpenAt(0);
  OvEvent event{};
  event.time_stamp = 3;
  event.eventType = kEventData;
  event.intParam = 42;
  hosted->AddEvent(event);
  event.time_stamp = 1;  // the host's record changes; the queued copy does not
  event.intParam = 43;
  hosted->Process(0, 8);
  // Entry 0 is the routine call for the three frames before the event, so the event's line is
  // entry 1.
  EXPECT_EQ(TestModuleTrace(*hosted)[1], "data 42 value 0 @3");
}

// Events must be ordered by their distance from the clock, not by plain value: 5 is numerically
// smallest but comes last, 41 + 5 = 46 samples after the start. The spans 20, 10, 16 and 18 add up
// to 64, and the next block begins at 64 - 41 = 23.
TEST_F(EventQueue, ClockWrapsSafelyPast2To32) {
  const uint32_t start = 0xFFFFFFFFu - 40;  // 41 samples before the wrap
  OpenAt(start);
  Data(start + 20, 1 + 30);   // before the wrap
  Data(5, 2 + 30);            // after it: 46 samples on
  Data(start + 30, 3 + 30);   // before the wrap, added after a later one
  hosted->Process(0, 64);
  EXPECT_EQ(TestModuleTrace(*hosted),
            (Trace{"A(0,20)@" + std::to_string(start), "data 31 value 0 @" + std::to_string(start + 20),
                   "A(20,10)@" + std::to_string(start + 20),
                   "data 33 value 0 @" + std::to_string(start + 30),
                   "A(30,16)@" + std::to_string(start + 30), "data 32 value 0 @5", "A(46,18)@5"}));
  hosted->ClearRequests();
  hosted->Process(0, 8);
  EXPECT_EQ(Routines(), (Trace{"A(0,8)@23"}));
}

TEST_F(EventQueue, ProcessAllocatesNothingEvenWithEvents) {
  OpenAt(0);
  for (int block = 0; block < 4; ++block) {
    for (uint32_t t = 0; t < 64; t += 8) hosted->UpdatePin(block * 64 + t, kTestEnum, 1, block);
    if (block == 0) continue;  // the first block fills the queue's reuse list
    // Created after the events are queued, so the counts cover Process alone and not the queueing.
    ovtest::HeapCounter heap;
    hosted->Process(0, 64);
    EXPECT_EQ(heap.Allocations(), 0u);
    EXPECT_EQ(heap.Deallocations(), 0u);
  }
}

TEST_F(EventQueue, InOrderEventsAreQueuedWithoutHeapCallsOnceEntriesAreReused) {
  OpenAt(0);
  for (uint32_t t = 0; t < 256; ++t) hosted->UpdatePin(t, kTestEnum, 0, 1);
  // Handles all 256 events, which frees their entries for reuse and moves the clock to 256. The
  // second batch has the same size and rising times, so every event can take a used entry and go
  // to the end of the queue.
  hosted->Process(0, 256);
  ovtest::HeapCounter heap;
  for (uint32_t t = 256; t < 512; ++t) hosted->UpdatePin(t, kTestEnum, 0, 1);
  EXPECT_EQ(heap.Allocations(), 0u);
}

}  // namespace
