// main, DispatchEntry and the dispatcher's table, through the built libraries.
#include <gtest/gtest.h>

#include <cstring>

#include "HeapCounter.h"
#include "HostedModule.h"
#include "TestLibraries.h"
#include "test_module/TestModuleProtocol.h"

namespace {

using ovhost::HostedModule;

// Most tests here drive a test-module library through the host layer: this helper creates the
// module, a test sends it dispatcher codes or audio blocks, and then checks the answers and the
// requests the module made of its host. Tests that process audio call Open and AllocateBuffers
// first. The last test calls main and the record's dispatcher directly, because it needs main's
// raw answer.
std::unique_ptr<HostedModule> NewTestModule(HostedModule::Options options = {}) {
  auto hosted = HostedModule::Create(ovtest::TestModuleLibrary().Main(), options);
  EXPECT_NE(hosted, nullptr);
  return hosted;
}

TEST(Dispatch, CodesOutsideTheTableAnswerZeroAndDoNothing) {
  auto hosted = NewTestModule();
  hosted->Open();
  // Forgets whatever was recorded up to and including Open, so the empty list expected below
  // speaks for the five codes alone.
  hosted->ClearRequests();
  for (int opcode : {11, 255, -1, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(hosted->Dispatch(opcode, 1, 2, hosted.get(), 3.0f), 0);
  }
  EXPECT_TRUE(hosted->Requests().empty());
  EXPECT_TRUE(hosted->QueueEmpty());
}

TEST(Dispatch, ReservedQueriesDeclineInEveryLibrary) {
  for (const auto* library :
       {&ovtest::PulseTrainLibrary(), &ovtest::SamplerLibrary(), &ovtest::TestModuleLibrary()}) {
    auto hosted = HostedModule::Create(library->Main());
    unsigned char marker[64];
    // A recognisable fill makes a write through the pointer visible, even where the answer is
    // still 0.
    std::memset(marker, 0xA5, sizeof marker);
    EXPECT_EQ(hosted->Dispatch(kDispatchReservedQueryA, 0, 0, marker), 0);
    EXPECT_EQ(hosted->Dispatch(kDispatchReservedQueryB, 0, 0, marker), 0);
    for (unsigned char byte : marker) EXPECT_EQ(byte, 0xA5);
  }
}

TEST(Dispatch, AnswersOfTheTable) {
  auto hosted = NewTestModule();
  ModuleProperties module{};
  EXPECT_EQ(hosted->Dispatch(kDispatchGetModuleProperties, 0, 0, &module), 1);
  EXPECT_STREQ(module.name, "Framework Test");
  PinProperties pin{};
  // Pin indices run from 0 to kTestDeclaredPins - 1. Index 3 is answered with 1, while the count
  // itself is one past the end and gets 0.
  EXPECT_EQ(hosted->Dispatch(kDispatchGetPinProperties, 3, 0, &pin), 1);
  EXPECT_STREQ(pin.name, "Float");
  EXPECT_EQ(hosted->Dispatch(kDispatchGetPinProperties, kTestDeclaredPins, 0, &pin), 0);
  EXPECT_EQ(hosted->Dispatch(kDispatchOpen), 0);
  EXPECT_EQ(hosted->Dispatch(kDispatchSetSampleRate, 0, 0, nullptr, 48000.0f), 0);
  EXPECT_EQ(hosted->Dispatch(kDispatchSetBlockSize, 0, 256), 0);
  EXPECT_EQ(hosted->Dispatch(kDispatchResume), 0);
  EXPECT_EQ(hosted->Dispatch(kDispatchQueueEmpty), 1);
  EXPECT_EQ(hosted->Close(), 1);
  EXPECT_TRUE(hosted->Closed());
}

// Event times are on the running sample clock, not buffer offsets. The first block covers clocks 0
// to 31, so the event at 40 stays queued; the second covers 32 to 63 and handles it.
TEST(Dispatch, QueueEmptyUntilTheQueuedEventIsHandled) {
  auto hosted = NewTestModule();
  hosted->Open();
  hosted->AllocateBuffers(64);
  EXPECT_TRUE(hosted->QueueEmpty());
  hosted->UpdatePin(40, kTestFloat, kPinStatic, 0);
  EXPECT_FALSE(hosted->QueueEmpty());
  hosted->Process(0, 32);
  EXPECT_FALSE(hosted->QueueEmpty());
  hosted->Process(0, 32);
  EXPECT_TRUE(hosted->QueueEmpty());
}

TEST(Dispatch, CloseAnswersOneEvenUnopened) {
  auto hosted = NewTestModule();
  EXPECT_EQ(hosted->Close(), 1);
}

TEST(Main, NullCallbackGivesAWorkingModuleWhoseRequestsAnswerZero) {
  HostedModule::Options options;
  options.provide_callback = false;
  options.start_clock = 5000;
  options.host_pin_count = 12;
  auto hosted = NewTestModule(options);
  hosted->Open();
  hosted->AllocateBuffers(16);
  // The clock is 0, not the host's 5000; only the declared pins exist, so an
  // update of pin 7 or later names no pin.
  hosted->UpdatePin(0, kTestEnum, kPinStatic, 3);
  // Reaching this call already shows the clock is 0: at 5000, the update stamped 0 would have
  // failed the framework's check that no added event lies before the clock.
  hosted->Process(0, 16);
  EXPECT_TRUE(hosted->QueueEmpty());
  EXPECT_TRUE(hosted->Requests().empty());
}

TEST(Main, EachCallMakesAnIndependentObject) {
  auto first = NewTestModule();
  auto second = NewTestModule();
  ASSERT_NE(first->Record(), second->Record());
  first->Open();
  second->Open();
  first->AllocateBuffers(8);
  second->AllocateBuffers(8);
  second->Buffer(kTestAudioIn)[0] = 7.0f;
  // Closing the first object before the second processes shows that they share nothing Close
  // releases: the second still copies its 7.0 to the output.
  EXPECT_EQ(first->Close(), 1);
  second->Process(0, 8);
  EXPECT_EQ(second->Buffer(kTestAudioOut)[0], 7.0f);
  EXPECT_EQ(second->RequestsOf(kTestRoutineA).size(), 1u);
}

// A host out of memory gets null from main, not an exception through it,
// and the library works again once the heap does.
TEST(Main, AnswersNullWhenTheHeapHasNothingLeft) {
  for (const auto* library :
       {&ovtest::PulseTrainLibrary(), &ovtest::SamplerLibrary(), &ovtest::TestModuleLibrary()}) {
    SCOPED_TRACE(library->Path());
    ModuleRecord* refused = nullptr;
    ModuleRecord* created = nullptr;
    {
      // The counter lives only in this inner block, so the refusal meets the first main call and
      // the checks run after it is gone.
      ovtest::HeapCounter heap;
      heap.RefuseNextAllocations(1);  // the module object's
      refused = library->Main()(nullptr);
      created = library->Main()(nullptr);
    }
    EXPECT_EQ(refused, nullptr);
    ASSERT_NE(created, nullptr);
    // No HostedModule owns this record, so the test closes it through the dispatcher itself.
    EXPECT_EQ(created->dispatcher(created, kDispatchClose, 0, 0, nullptr, 0.0f), 1);
  }
}

}  // namespace
