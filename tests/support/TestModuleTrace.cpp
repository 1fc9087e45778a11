/*
 * Turns the requests recorded for a hosted test module into text lines, kept in their recorded
 * order so that a test can compare whole sequences.
 */
#include "TestModuleTrace.h"

#include "test_module/TestModuleProtocol.h"

namespace ovtest {

std::vector<std::string> TestModuleTrace(const ovhost::HostedModule& hosted) {
  std::vector<std::string> trace;
  for (const ovhost::HostRequest& r : hosted.Requests()) {
    // The clock is printed unsigned, so a stamp of -1 reads 4294967295. Pin lines leave it out, as
    // their ptr holds the variable's bits.
    const std::string at = "@" + std::to_string(static_cast<uint32_t>(r.ptr));
    switch (r.code) {
      case kTestRoutineA:
      case kTestRoutineB:
        trace.push_back(std::string(r.code == kTestRoutineA ? "A(" : "B(") +
                        std::to_string(r.index) + "," + std::to_string(r.value) + ")" + at);
        break;
      case kTestPinChange:
        trace.push_back("pin " + std::to_string(r.index) + " status " + std::to_string(r.value));
        break;
      case kTestDataEvent:
        trace.push_back("data " + std::to_string(r.index) + " value " + std::to_string(r.value) +
                        " " + at);
        break;
      // Other codes, such as the floating-point report, add no line.
      default:
        break;
    }
  }
  return trace;
}

}  // namespace ovtest
