// Hosts may run their audio thread with flush-to-zero and denormals-are-zero;
// the module must still compute with IEEE defaults, and the host must get its
// own settings back.
#include <gtest/gtest.h>

#include "HostedModule.h"
#include "TestLibraries.h"
#include "test_module/TestModuleProtocol.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

namespace {

constexpr unsigned kDefault = 0x1F80;
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr unsigned kRoundTowardZero = 0x6000;

TEST(FloatingPointEnvironment, ModuleRunsWithIeeeDefaultsAndTheHostsComesBack) {
  auto hosted = ovhost::HostedModule::Create(ovtest::TestModuleLibrary().Main());
  hosted->Open();
  hosted->AllocateBuffers(8);
  constexpr unsigned kStickyFlags = 0x003F;  // exceptions the host's own code raised
  for (unsigned host : {kDefault, kDefault | kStickyFlags, kDefault | kFlushToZero | kDenormalsAreZero,
                        kDefault | kFlushToZero | kDenormalsAreZero | kStickyFlags,
                        kDefault | kRoundTowardZero | kFlushToZero}) {
    SCOPED_TRACE(host);
    hosted->ClearRequests();
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(host);
    hosted->Process(0, 8);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & 0xFFC0u, host & 0xFFC0u);
    EXPECT_EQ(after & host & kStickyFlags, host & kStickyFlags);  // the host's flags stay raised
    std::vector<ovhost::HostRequest> seen = hosted->RequestsOf(kTestFloatEnvironment);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(static_cast<unsigned>(seen[0].value), kDefault);
  }
}

}  // namespace
#endif
