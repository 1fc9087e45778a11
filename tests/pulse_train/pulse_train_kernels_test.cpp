// The vectorised span loop against the sample-by-sample rules, bit for bit, on
// random signals full of zeros, -0.0, NaNs, infinities, denormals and products
// that round to zero: every kernel set the processor runs, called directly,
// and the built library driven by the host with random blocks, offsets, mode
// changes and buffer arrangements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "SpanKernels.h"
#include "TestLibraries.h"
#include "pulse_train_pins.h"
#include "pulse_train_reference.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using ovhost::HostedModule;
using ovtest::BitsOf;
using ovtest::FloatFromBits;

using namespace pulse_train_pins;

/** Samples drawn from every class the rules treat apart, with runs and
 *  sign alternations so that each class meets each other one as a pair. */
class SampleSource {
 public:
  explicit SampleSource(uint32_t seed) : m_random(seed) {}

  float Next() {
    const float sample = Draw();
    m_last = sample;
    return sample;
  }
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }
  std::mt19937& Random() { return m_random; }

 private:
  float Sign(float magnitude) { return Below(2) == 0 ? magnitude : -magnitude; }
  float Draw() {
    static const uint32_t kNaNs[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u,
                                     0xFFBFFFFFu, 0x7FC01234u, 0xFF800001u};
    switch (Below(14)) {
      case 0:
        return Sign(0.0f);
      case 1:
        return FloatFromBits(kNaNs[Below(6)]);
      case 2:
        return Sign(std::numeric_limits<float>::infinity());
      case 3:
        return Sign(FloatFromBits(1u + Below(0x7FFFFF)));  // denormal
      case 4:
        return Sign(std::ldexp(1.0f, -73 - static_cast<int>(Below(5))));  // 2^-73 .. 2^-77
      case 5:
        return Sign(std::ldexp(1.0f + Below(4) * 0.25f, -76 + static_cast<int>(Below(3))));
      case 6:
        return Sign(std::numeric_limits<float>::max() / (1.0f + Below(3)));
      case 7:
        return Sign(std::numeric_limits<float>::min() * (1.0f + Below(4)));
      case 8:
        return -m_last;  // a crossing
      case 9:
        return m_last;  // a run
      default:
        return std::uniform_real_distribution<float>(-1.5f, 1.5f)(m_random);
    }
  }

  std::mt19937 m_random;
  float m_last = 1.0f;
};

std::string Hex(uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", bits);
  return text;
}

/** Compares two memories bit for bit and names the first difference. */
::testing::AssertionResult SameBits(const float* expected, const float* actual, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (BitsOf(expected[i]) != BitsOf(actual[i])) {
      return ::testing::AssertionFailure()
             << "at " << i << ": expected " << Hex(BitsOf(expected[i])) << ", got "
             << Hex(BitsOf(actual[i]));
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(PulseTrainSpanKernels, TheProcessorsWidestSetIsChosen) {
  const pulse_train::RunnableSpanKernelSets runnable = pulse_train::RunnableSpanKernels();
#if defined(PULSE_TRAIN_X86_KERNELS)
  ASSERT_GE(runnable.count, 1);
  EXPECT_STREQ(runnable.sets[0]->name, "sse2");
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    ASSERT_EQ(runnable.count, 2);
    EXPECT_STREQ(runnable.sets[1]->name, "avx2");
  }
  EXPECT_EQ(pulse_train::FastestSpanKernels(), runnable.sets[runnable.count - 1]);
#else
  EXPECT_EQ(runnable.count, 0);
  EXPECT_EQ(pulse_train::FastestSpanKernels(), nullptr);
#endif
}

// Each kernel against the rules: random lengths around the vector widths,
// separate buffers at every alignment and one buffer in place, with guard
// samples around the output that must stay untouched.
TEST(PulseTrainSpanKernels, EveryKernelMatchesTheRulesBitForBit) {
  const pulse_train::RunnableSpanKernelSets runnable = pulse_train::RunnableSpanKernels();
  if (runnable.count == 0) GTEST_SKIP() << "no vector kernels in this build";
  constexpr int kGuard = 9;
  const float kGuardValue = FloatFromBits(0x7FA5A5A5u);
  for (int s = 0; s < runnable.count; ++s) {
    const pulse_train::SpanKernelSet& set = *runnable.sets[s];
    SampleSource source(1234u + static_cast<uint32_t>(s));
    for (int mode = 0; mode < 3; ++mode) {
      for (int trial = 0; trial < 1500; ++trial) {
        const int frames = trial % 50 == 0 ? 1024 + static_cast<int>(source.Below(40))
                                           : static_cast<int>(source.Below(70));
        const bool in_place = source.Below(3) == 0;
        const int input_at = kGuard + static_cast<int>(source.Below(8));
        const int output_at =
            in_place ? input_at : input_at + frames + kGuard + static_cast<int>(source.Below(8));
        std::vector<float> memory(static_cast<size_t>(output_at + frames + kGuard), kGuardValue);
        for (int i = 0; i < frames; ++i) memory[static_cast<size_t>(input_at + i)] = source.Next();
        const float start_prev = source.Next();

        std::vector<float> expected = memory;
        float expected_prev = start_prev;
        pulse_train_reference::Render(mode, &expected[static_cast<size_t>(input_at)],
                                      &expected[static_cast<size_t>(output_at)], frames,
                                      &expected_prev);
        float prev = start_prev;
        set.by_mode[mode](&memory[static_cast<size_t>(input_at)],
                          &memory[static_cast<size_t>(output_at)], frames, &prev);

        SCOPED_TRACE(testing::Message() << set.name << " mode " << mode << " trial " << trial
                                        << " frames " << frames << (in_place ? " in place" : ""));
        ASSERT_TRUE(SameBits(expected.data(), memory.data(), memory.size()));
        ASSERT_EQ(BitsOf(prev), BitsOf(expected_prev)) << "the previous sample, bit for bit";
      }
    }
  }
}

enum class Arrangement { kSeparate, kInPlace, kOutputOneAhead, kOutputThreeBehind };

struct LibraryCase {
  const char* name;
  Arrangement arrangement;
  bool host_flushes_denormals;  // FTZ and DAZ set while the host calls the module
  uint32_t seed;
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class PulseTrainThroughTheHost : public ::testing::TestWithParam<LibraryCase> {};

// The library as the host drives it, against the rules applied sample by
// sample in one simulated memory: random block lengths and offsets, "Mode"
// changes (invalid values included) and input status changes at random times
// inside the blocks, so spans of every length reach both the vector kernels
// and the per-sample detectors. The whole memory must match, so a write
// outside the span fails as well.
TEST_P(PulseTrainThroughTheHost, MatchesTheRulesBitForBit) {
  const LibraryCase& c = GetParam();
  constexpr int kMaxFrames = 1500;
  constexpr int kMaxOffset = 7;
  constexpr size_t kRegion = kMaxFrames + kMaxOffset + 8;
  int input_at = 8;
  int output_at = 8;
  switch (c.arrangement) {
    case Arrangement::kSeparate:
      output_at = input_at + static_cast<int>(kRegion) + 5;
      break;
    case Arrangement::kInPlace:
      break;
    case Arrangement::kOutputOneAhead:
      output_at = input_at + 1;
      break;
    case Arrangement::kOutputThreeBehind:
      input_at = output_at + 3;
      break;
  }
  std::vector<float> memory(3 * kRegion, 0.0f);
  std::vector<float> expected = memory;

  auto hosted = HostedModule::Create(ovtest::PulseTrainLibrary().Main());
  hosted->Open();
  hosted->SetBlockSize(256);
  hosted->SetBuffer(kSignalIn, memory.data() + input_at);
  hosted->SetBuffer(kPulseTrainOut, memory.data() + output_at);

  SampleSource source(c.seed);
  uint32_t mode = 0;  // what the module holds: the host's value cut to 16 bits
  float prev = 0.0f;
  const int32_t mode_values[] = {0, 1, 2, 0, 1, 2, 3, 65535, 65536 + 1, -65534};
  for (int block = 0; block < 300; ++block) {
    const int frames = block % 25 == 0 ? 1024 + static_cast<int>(source.Below(477))
                                       : 1 + static_cast<int>(source.Below(300));
    const int offset = static_cast<int>(source.Below(kMaxOffset + 1));
    for (int i = 0; i < frames; ++i)
      memory[static_cast<size_t>(input_at + offset + i)] = source.Next();
    expected = memory;

    // Mode changes at sorted random times; each applies from its frame on.
    std::vector<std::pair<int, int32_t>> changes;
    const int change_count = static_cast<int>(source.Below(4));
    for (int k = 0; k < change_count; ++k) {
      changes.push_back({static_cast<int>(source.Below(static_cast<uint32_t>(frames))),
                         mode_values[source.Below(10)]});
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint32_t start = hosted->HostClock();
    for (const auto& change : changes) {
      hosted->UpdatePin(start + static_cast<uint32_t>(change.first), kMode, kPinStatic,
                        change.second);
    }
    if (source.Below(4) == 0) {
      const int status = source.Below(2) == 0 ? kPinStreaming : kPinStatic;
      hosted->UpdatePin(start + source.Below(static_cast<uint32_t>(frames)), kSignalIn, status, 0);
    }

    size_t next_change = 0;
    for (int i = 0; i < frames; ++i) {
      while (next_change < changes.size() && changes[next_change].first == i) {
        mode = static_cast<uint16_t>(changes[next_change++].second);
      }
      if (mode > 2) continue;  // the output keeps what it held
      const size_t in = static_cast<size_t>(input_at + offset + i);
      const size_t out = static_cast<size_t>(output_at + offset + i);
      const float cur = expected[in];
      expected[out] = pulse_train_reference::Outcome(static_cast<int>(mode), prev, cur);
      prev = cur;
    }

#if defined(__SSE__) || defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    if (c.host_flushes_denormals) _mm_setcsr(saved | 0x8040u);
    hosted->Process(offset, frames);
    _mm_setcsr(saved);
#else
    hosted->Process(offset, frames);
#endif
    hosted->ClearRequests();
    SCOPED_TRACE(testing::Message()
                 << "block " << block << " offset " << offset << " frames " << frames);
    ASSERT_TRUE(SameBits(expected.data(), memory.data(), memory.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrangements, PulseTrainThroughTheHost,
    ::testing::Values(
        LibraryCase{"SeparateBuffers", Arrangement::kSeparate, false, 11u},
        LibraryCase{"OneBufferInPlace", Arrangement::kInPlace, false, 12u},
        LibraryCase{"OutputOneSampleAhead", Arrangement::kOutputOneAhead, false, 13u},
        LibraryCase{"OutputThreeSamplesBehind", Arrangement::kOutputThreeBehind, false, 14u},
        LibraryCase{"SeparateBuffersUnderFlushToZero", Arrangement::kSeparate, true, 15u},
        LibraryCase{"InPlaceUnderFlushToZero", Arrangement::kInPlace, true, 16u}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return info.param.name; });

}  // namespace
