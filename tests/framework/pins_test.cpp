// What a pin update stores for each datatype, the status rules, forwarding of
// host-managed values, status reports and the extra pins Open creates.
#include <gtest/gtest.h>

#include "HostedModule.h"
#include "TestLibraries.h"
#include "test_module/TestModuleProtocol.h"

namespace {

using ovhost::HostedModule;
using ovhost::HostRequest;

class Pins : public ::testing::Test {
 protected:
  void Open(int host_pin_count = 0) {
    HostedModule::Options options;
    options.host_pin_count = host_pin_count;
    options.start_clock = 1000;
    hosted = HostedModule::Create(ovtest::TestModuleLibrary().Main(), options);
    ASSERT_NE(hosted, nullptr);
    hosted->Open();
    hosted->AllocateBuffers(16);
    hosted->ClearRequests();
  }
  // Applies one update and returns the notification the module saw.
  HostRequest Update(int pin, int status, int32_t value) {
    hosted->ClearRequests();
    hosted->UpdatePin(hosted->HostClock(), pin, status, value);
    hosted->Process(0, 1);
    std::vector<HostRequest> seen = hosted->RequestsOf(kTestPinChange);
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? HostRequest{} : seen[0];
  }
  static uint32_t Raw(const HostRequest& r) { return static_cast<uint32_t>(r.ptr); }

  std::unique_ptr<HostedModule> hosted;
};

TEST_F(Pins, EachDatatypeStoresByItsRule) {
  Open();
  struct Case {
    int pin;
    int32_t value;
    uint32_t stored;  // the variable's 32 bits during the notification
  };
  const Case cases[] = {
      {kTestEnum, 2, 0x12340002u},             // low 16 bits, upper half kept
      {kTestEnum, 0x7FFF0005, 0x12340005u},    // a value beyond 16 bits
      {kTestEnum, -1, 0x1234FFFFu},
      {kTestBool, 7, 0xAAAAAA01u},             // one byte: 1 for nonzero
      {kTestBool, -1, 0xAAAAAA01u},
      {kTestBool, 0, 0xAAAAAA00u},
      {kTestFloat, 0x3F804817, 0x3F804817u},   // bits unchanged
      {kTestFloat, 5000, 5000u},               // no integer-to-float conversion
      {kTestNoStorage, 77, 0x3C3C3C3Cu},       // no storage rule: untouched
      {kTestHostManaged, 9, 0x5A5A5A5Au},      // forwarded, never stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pin " << c.pin << " value " << c.value);
    EXPECT_EQ(Raw(Update(c.pin, kPinStreaming, c.value)), c.stored);
  }
}

TEST_F(Pins, AudioUpdateChangesOnlyTheStatus) {
  Open();
  float* before = hosted->Buffer(kTestAudioIn);
  HostRequest seen = Update(kTestAudioIn, kPinStreaming, 1234);
  EXPECT_EQ(seen.index, kTestAudioIn);
  EXPECT_EQ(seen.value, kPinStreaming);
  EXPECT_EQ(hosted->Buffer(kTestAudioIn), before);
}

TEST_F(Pins, HostManagedUpdateForwardsItsValueBeforeTheNotification) {
  Open();
  hosted->UpdatePin(1000, kTestHostManaged, kPinOneOff, 9);
  hosted->Process(0, 1);
  const std::vector<HostRequest>& requests = hosted->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, kHostForwardPinValue);
  EXPECT_EQ(requests[0].index, kTestHostManaged);
  EXPECT_EQ(requests[0].value, 9);
  EXPECT_EQ(requests[0].ptr, 0u);
  EXPECT_EQ(requests[0].opt, 0.0f);
  EXPECT_EQ(requests[1].code, kTestPinChange);
  EXPECT_EQ(hosted->RequestsOf(kHostForwardPinValue).size(), 1u);
}

TEST_F(Pins, OneOffIsSeenDuringTheNotificationThenFallsBackToStatic) {
  Open();
  struct Case {
    int status;
    int after;  // the pin's own status once the notification is over
  };
  for (const Case& c : {Case{kPinOneOff, kPinStatic}, Case{kPinStreaming, kPinStreaming},
                        Case{kPinStatic, kPinStatic}, Case{5, 5}, Case{-3, -3}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(Update(kTestEnum, c.status, 1).value, c.status);
    OvEvent ask{};
    ask.time_stamp = hosted->HostClock();
    ask.eventType = kEventData;
    ask.intParam = kTestReportOwnStatus;
    ask.intParam2 = kTestEnum;
    hosted->AddEvent(ask);
    hosted->ClearRequests();
    hosted->Process(0, 1);
    std::vector<HostRequest> reports = hosted->RequestsOf(kHostReportPinStatus);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value, c.after);
  }
}

TEST_F(Pins, TransmitStatusReportsUnderThePinsIndexWithTheTimeInThePointer) {
  Open(8);
  OvEvent event{};
  event.time_stamp = 1000;
  event.eventType = kEventData;
  event.intParam = kTestTransmitStatus;
  event.intParam2 = 7;
  hosted->AddEvent(event);
  hosted->Process(0, 4);
  std::vector<HostRequest> reports = hosted->RequestsOf(kHostReportPinStatus);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].index, 7);
  EXPECT_EQ(reports[0].value, kPinStreaming);
  EXPECT_EQ(reports[0].ptr, 1000u);
  EXPECT_EQ(reports[0].opt, 0.0f);
}

TEST_F(Pins, ExtraPinsCopyTheLastDeclaredPinUnderTheirOwnIndex) {
  Open(kTestDeclaredPins + 2);
  HostRequest seen = Update(kTestDeclaredPins + 1, kPinStreaming, 0x00010002);
  EXPECT_EQ(seen.index, kTestDeclaredPins + 1);
  EXPECT_EQ(Raw(seen), 0x12340002u);  // wrote the Enum pin's variable by the Enum rule
  seen = Update(kTestDeclaredPins, kPinStatic, 1);
  EXPECT_EQ(seen.index, kTestDeclaredPins);
  EXPECT_EQ(seen.value, kPinStatic);  // extra pins start Static like every pin
}

TEST_F(Pins, FewerHostPinsThanDeclaredStillGiveTheDeclaredOnes) {
  for (int host_count : {0, 3, -5}) {
    SCOPED_TRACE(host_count);
    Open(host_count);
    EXPECT_EQ(Update(kTestEnum, kPinStatic, 1).index, kTestEnum);
    hosted->ClearRequests();
    hosted->UpdatePin(hosted->HostClock(), kTestDeclaredPins, kPinStatic, 1);
    hosted->Process(0, 1);
    EXPECT_TRUE(hosted->RequestsOf(kTestPinChange).empty());
  }
}

TEST_F(Pins, OpenAsksForTheClockFirstThenThePinCount) {
  HostedModule::Options options;
  options.start_clock = 777;
  hosted = HostedModule::Create(ovtest::TestModuleLibrary().Main(), options);
  hosted->Open();
  ASSERT_EQ(hosted->Requests().size(), 2u);
  EXPECT_EQ(hosted->Requests()[0].code, kHostGetSampleClock);
  EXPECT_EQ(hosted->Requests()[1].code, kHostGetPinCount);
  hosted->AllocateBuffers(4);
  hosted->ClearRequests();
  hosted->Process(0, 4);
  EXPECT_EQ(hosted->RequestsOf(kTestRoutineA)[0].ptr, 777u);
}

}  // namespace
