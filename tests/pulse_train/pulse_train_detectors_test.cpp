// The crossing detectors through the built library: every row of the three
// modes' rules, NaN, -0.0 and underflow, whole signals, mode changes and
// invalid modes, and results that do not depend on the host's
// floating-point settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "HostedModule.h"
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
using pulse_train_reference::kNegativePulseBits;
using pulse_train_reference::kNoPulseBits;
using pulse_train_reference::kPulseBits;

using namespace pulse_train_pins;

constexpr uint32_t o = kNoPulseBits;
constexpr uint32_t P = kPulseBits;
constexpr uint32_t N = kNegativePulseBits;

const float kInf = std::numeric_limits<float>::infinity();
const float kQuietNaN = FloatFromBits(0x7FC00000u);
const float kNegativeNaN = FloatFromBits(0xFFC00000u);
const float kSignalingNaN = FloatFromBits(0x7F800001u);
const float kPayloadNaN = FloatFromBits(0x7FC01234u);
const float kDenormalMin = FloatFromBits(0x00000001u);  // 2^-149
const float k2PowMinus74 = std::ldexp(1.0f, -74);
const float k2PowMinus75 = std::ldexp(1.0f, -75);

/** One instance rendering whole blocks from vectors. */
class Detector {
 public:
  Detector() {
    hosted_ = HostedModule::Create(ovtest::PulseTrainLibrary().Main());
    hosted_->Open();
    hosted_->AllocateBuffers(4096);
    hosted_->UpdatePin(0, kSignalIn, kPinStreaming, 0);
  }
  /** The mode takes effect at the next block's first sample. */
  void SetMode(int32_t value) {
    hosted_->UpdatePin(hosted_->HostClock(), kMode, kPinStatic, value);
  }
  std::vector<uint32_t> Render(const std::vector<float>& input) {
    const int frames = static_cast<int>(input.size());
    std::copy(input.begin(), input.end(), hosted_->Buffer(kSignalIn));
    hosted_->Process(0, frames);
    return OutputBits(frames);
  }
  std::vector<uint32_t> OutputBits(int frames) const {
    std::vector<uint32_t> bits;
    for (int i = 0; i < frames; ++i) bits.push_back(BitsOf(hosted_->Buffer(kPulseTrainOut)[i]));
    return bits;
  }
  HostedModule& Host() { return *hosted_; }

 private:
  std::unique_ptr<HostedModule> hosted_;
};

struct PairCase {
  float prev;
  float cur;
  uint32_t by_mode[3];  // "Pos|Pos", "Pos Only", "Pos|Neg"
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << "prev " << c.prev << " (0x" << std::hex << BitsOf(c.prev) << ") cur " << std::dec << c.cur
      << " (0x" << std::hex << BitsOf(c.cur) << ")" << std::dec;
}

class PulseTrainPair : public ::testing::TestWithParam<PairCase> {};

// The pair is rendered as a block of its own (the per-sample detectors) and at
// positions of a longer block that fall on every kind of place in the vector
// kernels: a vector's first lane, its middle, its last lane and the tail.
TEST_P(PulseTrainPair, OutputFollowsTheModesRule) {
  const PairCase& c = GetParam();
  const int kBlock = 67;
  const int positions[] = {1, 4, 8, 16, 31, 44, 63, 65};
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Detector alone;
    alone.SetMode(mode);
    const std::vector<uint32_t> out = alone.Render({c.prev, c.cur});
    EXPECT_EQ(out[0], kNoPulseBits) << "the first sample follows a previous sample of 0.0";
    EXPECT_EQ(out[1], c.by_mode[mode]);

    Detector placed;
    placed.SetMode(mode);
    std::vector<float> input(kBlock, 0.0f);
    for (int k : positions) {
      input[static_cast<size_t>(k - 1)] = c.prev;
      input[static_cast<size_t>(k)] = c.cur;
    }
    const std::vector<uint32_t> block = placed.Render(input);
    for (int k : positions) EXPECT_EQ(block[static_cast<size_t>(k)], c.by_mode[mode]) << "at " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OutcomeTable, PulseTrainPair,
    ::testing::Values(
        // previous negative
        PairCase{-1.0f, -2.0f, {o, o, o}}, PairCase{-1.0f, 0.0f, {P, P, P}},
        PairCase{-1.0f, -0.0f, {P, P, P}}, PairCase{-1.0f, 2.0f, {P, P, P}},
        PairCase{-kInf, kInf, {P, P, P}}, PairCase{-kInf, 0.0f, {P, P, P}},
        PairCase{-0.5f, kInf, {P, P, P}},
        // previous zero: leaving zero never pulses
        PairCase{0.0f, -1.0f, {o, o, o}}, PairCase{0.0f, 0.0f, {o, o, o}},
        PairCase{0.0f, 1.0f, {o, o, o}}, PairCase{-0.0f, -1.0f, {o, o, o}},
        PairCase{-0.0f, 1.0f, {o, o, o}}, PairCase{-0.0f, -0.0f, {o, o, o}},
        PairCase{0.0f, kInf, {o, o, o}}, PairCase{-0.0f, -kInf, {o, o, o}},
        // previous positive
        PairCase{1.0f, -1.0f, {P, o, N}}, PairCase{1.0f, 0.0f, {P, o, N}},
        PairCase{1.0f, -0.0f, {P, o, N}}, PairCase{1.0f, 2.0f, {o, o, o}},
        PairCase{kInf, -kInf, {P, o, N}}, PairCase{kInf, 0.0f, {P, o, N}},  // p is NaN
        PairCase{1e30f, -1e30f, {P, o, N}},                                 // p overflows
        // a NaN current sample acts as a zero one
        PairCase{-1.0f, kQuietNaN, {P, P, P}}, PairCase{1.0f, kNegativeNaN, {P, o, N}},
        PairCase{0.0f, kSignalingNaN, {o, o, o}}, PairCase{-0.0f, kPayloadNaN, {o, o, o}},
        PairCase{kInf, kQuietNaN, {P, o, N}},
        // a NaN previous sample: nothing in "Pos|Pos", zero or NaN pulses in the others
        PairCase{kQuietNaN, -1.0f, {o, o, o}}, PairCase{kNegativeNaN, 1.0f, {o, o, o}},
        PairCase{kQuietNaN, 0.0f, {o, P, P}}, PairCase{kNegativeNaN, -0.0f, {o, P, P}},
        PairCase{kSignalingNaN, kPayloadNaN, {o, P, P}}, PairCase{kPayloadNaN, kInf, {o, o, o}},
        // the product rounded to single precision decides
        PairCase{k2PowMinus75, -k2PowMinus75, {o, o, o}},  // 2^-150 rounds to zero
        PairCase{-k2PowMinus75, k2PowMinus75, {o, o, o}},
        PairCase{k2PowMinus74, -k2PowMinus75, {P, o, N}},  // -2^-149, a denormal
        PairCase{-k2PowMinus74, k2PowMinus75, {P, P, P}}, PairCase{kDenormalMin, -1.0f, {P, o, N}},
        PairCase{-kDenormalMin, 0.75f, {P, P, P}},
        PairCase{-kDenormalMin, 0.25f, {o, o, o}},  // 2^-151 rounds to zero
        PairCase{kDenormalMin, -0.5f, {o, o, o}},   // 2^-150: a tie, to even zero
        PairCase{kDenormalMin, 0.0f, {P, o, N}}));

// A sine of amplitude 1: one pulse per crossing in each mode's direction and
// of its sign, nothing anywhere else.
TEST(PulseTrainSignals, SineGivesOnePulsePerCrossing) {
  const int kFrames = 4000;
  std::vector<float> sine(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    sine[static_cast<size_t>(i)] =
        static_cast<float>(std::sin(6.283185307179586 * (i + 0.37) / 100.3));
  }
  std::vector<size_t> upward;
  std::vector<size_t> downward;
  for (size_t i = 1; i < sine.size(); ++i) {
    if (sine[i - 1] < 0.0f && sine[i] >= 0.0f) upward.push_back(i);
    if (sine[i - 1] > 0.0f && sine[i] <= 0.0f) downward.push_back(i);
  }
  ASSERT_EQ(upward.size(), 39u);
  ASSERT_EQ(downward.size(), 40u);

  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    std::vector<uint32_t> expected(kFrames, kNoPulseBits);
    for (size_t i : upward) expected[i] = kPulseBits;
    if (mode != 1) {
      for (size_t i : downward) expected[i] = mode == 0 ? kPulseBits : kNegativePulseBits;
    }
    Detector detector;
    detector.SetMode(mode);
    std::vector<uint32_t> out;
    for (int start = 0; start < kFrames; start += 500) {
      const std::vector<uint32_t> block =
          detector.Render(std::vector<float>(sine.begin() + start, sine.begin() + start + 500));
      out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(out, expected);
  }
}

struct SequenceCase {
  const char* name;
  std::vector<float> input;
  std::vector<uint32_t> by_mode[3];
};

class PulseTrainSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(PulseTrainSequence, GivesTheModesPulses) {
  const SequenceCase& c = GetParam();
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Detector detector;
    detector.SetMode(mode);
    EXPECT_EQ(detector.Render(c.input), c.by_mode[mode]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PulseTrainSequence,
    ::testing::Values(
        SequenceCase{"OneZeroMinusOne", {1, 0, -1}, {{o, P, o}, {o, o, o}, {o, N, o}}},
        SequenceCase{"MinusOneZeroOne", {-1, 0, 1}, {{o, P, o}, {o, P, o}, {o, P, o}}},
        SequenceCase{"TouchZeroFromAbove",
                     {1, 0.5f, 0, 0.5f, 1},
                     {{o, o, P, o, o}, {o, o, o, o, o}, {o, o, N, o, o}}},
        SequenceCase{"ConstantZero", {0, 0, 0, 0}, {{o, o, o, o}, {o, o, o, o}, {o, o, o, o}}},
        SequenceCase{"ConstantMinusZero", {-0.0f, -0.0f, -0.0f}, {{o, o, o}, {o, o, o}, {o, o, o}}},
        SequenceCase{"ConstantPositive", {3, 3, 3, 3}, {{o, o, o, o}, {o, o, o, o}, {o, o, o, o}}},
        SequenceCase{
            "ConstantNegative", {-3, -3, -3, -3}, {{o, o, o, o}, {o, o, o, o}, {o, o, o, o}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// The previous sample carries over a mode change inside a block and between
// blocks, so a crossing that straddles the change is judged by the new mode.
TEST(PulseTrainModes, ModeChangeKeepsThePreviousSample) {
  for (int new_mode = 0; new_mode < 3; ++new_mode) {
    SCOPED_TRACE(testing::Message() << "new mode " << new_mode);
    const uint32_t expected = new_mode == 0 ? P : new_mode == 1 ? o : N;
    Detector inside;
    inside.SetMode(1);
    inside.Host().UpdatePin(1, kMode, kPinStatic, new_mode);  // between sample 0 and 1
    EXPECT_EQ(inside.Render({1.0f, -1.0f}), (std::vector<uint32_t>{o, expected}));

    Detector between;
    between.SetMode(1);
    EXPECT_EQ(between.Render(std::vector<float>(40, 1.0f)), std::vector<uint32_t>(40, o));
    between.SetMode(new_mode);
    EXPECT_EQ(between.Render({-1.0f})[0], expected);
  }
}

// "Mode" keeps the host's value cut to 16 bits; anything but 0, 1 and 2 leaves
// the output as it was and the previous sample unchanged.
TEST(PulseTrainModes, InvalidModeLeavesOutputAndPreviousSample) {
  for (int32_t invalid : {3, 4, 65535, 65536 + 3, -1, INT32_MIN + 7}) {
    SCOPED_TRACE(invalid);
    Detector detector;
    detector.SetMode(0);
    detector.Render({1.0f});
    detector.SetMode(invalid);
    const float kMarker = 7.5f;
    float* output = detector.Host().Buffer(kPulseTrainOut);
    std::fill(output, output + 40, kMarker);
    const std::vector<float> input = {-1.0f, -2.0f, 0.0f,  5.0f, kQuietNaN, -1.0f, 1.0f,
                                      -3.0f, -1.0f, 0.0f,  1.0f, 2.0f,      -2.0f, 3.0f,
                                      -0.0f, 2.0f,  -5.0f, 1.0f, 1.0f,      0.0f};
    EXPECT_EQ(detector.Render(input), std::vector<uint32_t>(input.size(), BitsOf(kMarker)));
    detector.SetMode(2);
    EXPECT_EQ(detector.Render({-1.0f})[0], N) << "compared with 1, the last sample seen";
  }
}

TEST(PulseTrainModes, ValuesBeyond16BitsSelectByTheirLow16Bits) {
  struct Case {
    int32_t value;
    uint32_t expected;  // for 1 then -1
  };
  for (const Case& c :
       {Case{65536 + 2, N}, Case{0x7FFF0001, o}, Case{-65534, N}, Case{65536 * 9, P}}) {
    SCOPED_TRACE(c.value);
    Detector detector;
    detector.SetMode(c.value);
    EXPECT_EQ(detector.Render({1.0f, -1.0f}), (std::vector<uint32_t>{o, c.expected}));
  }
}

#if defined(__SSE__) || defined(__x86_64__)
// Hosts often set flush-to-zero and denormals-are-zero; the products and
// denormal samples must still count as written. (That the host gets its
// settings back is the framework's, tested with it.)
TEST(PulseTrainFloatingPoint, HostFlushToZeroAndDenormalsAreZeroChangeNothing) {
  constexpr unsigned kFlushToZero = 0x8000;
  constexpr unsigned kDenormalsAreZero = 0x0040;
  const unsigned host = 0x1F80 | kFlushToZero | kDenormalsAreZero;
  std::vector<float> input;
  for (int i = 0; i < 40; ++i) {
    input.push_back(k2PowMinus74);
    input.push_back(-k2PowMinus75);  // product -2^-149: flushed to -0.0 under FTZ
    input.push_back(kDenormalMin);
    input.push_back(-1.0f);  // a zero under DAZ
    input.push_back(-kDenormalMin);
    input.push_back(0.0f);
  }
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Detector detector;
    detector.SetMode(mode);
    std::copy(input.begin(), input.end(), detector.Host().Buffer(kSignalIn));
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(host);
    detector.Host().Process(0, static_cast<int>(input.size()));
    _mm_setcsr(saved);

    std::vector<uint32_t> expected;
    float prev = 0.0f;
    for (float cur : input) {
      expected.push_back(BitsOf(pulse_train_reference::Outcome(mode, prev, cur)));
      prev = cur;
    }
    EXPECT_EQ(detector.OutputBits(static_cast<int>(input.size())), expected);
    EXPECT_EQ(expected[1], mode == 1 ? o : mode == 0 ? P : N) << "the reference sees the denormal";
  }
}
#endif

}  // namespace
