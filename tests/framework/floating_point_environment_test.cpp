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

#if defined(__i386__)
// The x87 half: whatever word the host leaves set (24-bit precision, another
// rounding mode, 53 or 64 bits), the module's code runs with the word the C
// library assumes, and the host's word is back after the call.
TEST(FloatingPointEnvironment, ModuleRunsWithItsCLibrarysX87WordAndTheHostsComesBack) {
#if defined(_WIN32)
  constexpr unsigned kModuleWord = 0x027F;
#else
  constexpr unsigned kModuleWord = 0x037F;
#endif
  auto hosted = ovhost::HostedModule::Create(ovtest::TestModuleLibrary().Main());
  hosted->Open();
  hosted->AllocateBuffers(8);
  for (unsigned short host : {0x037F, 0x027F, 0x007F, 0x047F, 0x087F, 0x0C7F, 0x0E7F}) {
    SCOPED_TRACE(host);
    hosted->ClearRequests();
    unsigned short saved;
    unsigned short after;
    __asm__ volatile("fnstcw %0" : "=m"(saved));
    __asm__ volatile("fldcw %0" : : "m"(host));
    hosted->Process(0, 8);
    __asm__ volatile("fnstcw %0" : "=m"(after));
    __asm__ volatile("fldcw %0" : : "m"(saved));
    EXPECT_EQ(after, host);
    std::vector<ovhost::HostRequest> seen = hosted->RequestsOf(kTestFloatEnvironment);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(static_cast<unsigned>(seen[0].index), kModuleWord);
  }
}
#endif

}  // namespace
#endif

#if defined(__aarch64__)
#include "FloatingPointEnvironment.h"

namespace {

// 64-bit ARM: whatever the host's control register holds (flush-to-zero,
// default NaN, another rounding mode), the module computes with the
// register's default and the host's comes back.
TEST(FloatingPointEnvironment, ModuleRunsWithTheDefaultFpcrAndTheHostsComesBack) {
  constexpr unsigned long kFlushToZero = 1ul << 24;
  constexpr unsigned long kDefaultNaN = 1ul << 25;
  constexpr unsigned long kRoundTowardZero = 3ul << 22;
  constexpr unsigned long kRoundUp = 1ul << 22;
  auto hosted = ovhost::HostedModule::Create(ovtest::TestModuleLibrary().Main());
  hosted->Open();
  hosted->AllocateBuffers(8);
  for (unsigned long host : {0ul, kFlushToZero, kFlushToZero | kDefaultNaN, kRoundTowardZero,
                             kRoundUp | kFlushToZero}) {
    SCOPED_TRACE(host);
    hosted->ClearRequests();
    const unsigned long saved = ov::ReadFpcr();
    ov::WriteFpcr(host);
    hosted->Process(0, 8);
    const unsigned long after = ov::ReadFpcr();
    ov::WriteFpcr(saved);
    EXPECT_EQ(after, host);
    std::vector<ovhost::HostRequest> seen = hosted->RequestsOf(kTestFloatEnvironment);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, 0);
  }
}

}  // namespace
#endif
