// The framework's checks of the host's obligations: each one ends the process
// with the message naming the condition, the framework's file and the line.
#include <gtest/gtest.h>

#include "HostedModule.h"
#include "TestLibraries.h"
#include "test_module/TestModuleProtocol.h"

namespace {

using ovhost::HostedModule;

std::string Message(const std::string& condition) {
  std::string escaped;
  for (char c : condition) {
    if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
#if defined(GTEST_USES_SIMPLE_RE)
  const std::string line_number = "\\d+";  // GoogleTest's own syntax (Windows): no brackets
#else
  const std::string line_number = "[0-9]+";
#endif
  return "Assertion failed: " + escaped + ", file ov_sdk/OVModule_base\\.cpp, line " + line_number;
}

std::unique_ptr<HostedModule> Opened() {
  auto hosted = HostedModule::Create(ovtest::TestModuleLibrary().Main());
  hosted->Open();
  hosted->AllocateBuffers(64);
  return hosted;
}

void SendData(HostedModule& hosted, int command) {
  OvEvent event{};
  event.time_stamp = hosted.HostClock();
  event.eventType = kEventData;
  event.intParam = command;
  hosted.AddEvent(event);
}

class Assertions : public ::testing::Test {
 protected:
  // The child runs the program anew, with nothing of the parent's threads;
  // under qemu-user it cannot (the kernel does not know the processor), so
  // there it forks without exec, on a program that has started no thread.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, ovtest::RunsUnderEmulator() ? "fast" : "threadsafe");
  }
};

TEST_F(Assertions, PinUsedBeforeOpen) {
  EXPECT_DEATH(
      {
        auto hosted = HostedModule::Create(ovtest::TestModuleLibrary().Main());
        hosted->UpdatePin(0, 0, kPinStreaming, 0);
        hosted->Process(0, 1);
      },
      Message("m_pins != 0"));
}

TEST_F(Assertions, BlockOfNoFrames) {
  for (int frames : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(frames);
    EXPECT_DEATH(Opened()->Process(0, frames), Message("sampleFrames > 0"));
  }
}

TEST_F(Assertions, EventAddedBeforeTheClock) {
  EXPECT_DEATH(
      {
        auto hosted = Opened();
        hosted->Process(0, 64);
        hosted->UpdatePin(63, 0, kPinStatic, 0);
      },
      Message("p_event->time_stamp >= SampleClock()"));
}

TEST_F(Assertions, QueuedEventBeforeTheClock) {
  EXPECT_DEATH(
      {
        auto hosted = Opened();
        SendData(*hosted, kTestQueueStaleEvent);
        hosted->Process(0, 8);
      },
      Message("next_event->time_stamp >= current_sample_clock"));
}

TEST_F(Assertions, EventHandledBeforeItsTime) {
  EXPECT_DEATH(
      {
        auto hosted = Opened();
        SendData(*hosted, kTestHandleEarlyEvent);
        hosted->Process(0, 8);
      },
      Message("e->time_stamp == SampleClock()"));
}

}  // namespace
