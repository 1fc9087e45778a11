// The Sampler's engine and playhead through the built library: recording,
// playback sequences, rates from Pitch, interpolation, wrapping regions, the
// monitor mix and its fade, and how Gate, Record, Direction and Loop steer a
// playback.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sampler_test_host.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using namespace sampler_test;
using Signal = std::vector<float>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Signal Concat(Signal a, const Signal& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Signal Zeros(size_t count) { return Signal(count, 0.0f); }

struct PlaybackCase {
  std::string name;
  int loop;
  int direction;
  Signal played;
};

std::ostream& operator<<(std::ostream& out, const PlaybackCase& c) { return out << c.name; }

class SamplerPlayback : public ::testing::TestWithParam<PlaybackCase> {};

// 1, 2, 3, 4, 5 recorded at frames 0 to 4, then the Gate rises.
TEST_P(SamplerPlayback, RecordedFiveFrames) {
  const PlaybackCase& c = GetParam();
  SamplerHost host;
  host.Set(kLoop, c.loop);
  host.Set(kDirection, c.direction);
  EXPECT_EQ(host.Run(Recording({1, 2, 3, 4, 5})), Zeros(5)) << "Monitor Off while recording";
  host.Run(Silence(3));
  EXPECT_TRUE(SameBits(c.played, host.Run(GateHigh(c.played.size()))));
}

INSTANTIATE_TEST_SUITE_P(
    LoopAndDirection, SamplerPlayback,
    ::testing::Values(PlaybackCase{"ForewardOnce", 0, 0, {1, 2, 3, 4, 5, 0, 0, 0}},
                      PlaybackCase{"ForewardLooped", 1, 0, {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1}},
                      PlaybackCase{"ReverseOnce", 0, 1, {5, 4, 3, 2, 1, 0, 0}},
                      PlaybackCase{"ReverseLooped", 1, 1, {5, 4, 3, 2, 1, 5, 4, 3}},
                      // A Direction beyond the item list plays backwards but never wraps:
                      // below frame 0 it reads the ring's silent end.
                      PlaybackCase{"DirectionTwoNeverWraps", 0, 2, {5, 4, 3, 2, 1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

// 1 to 20 into an 8-frame ring (0.1 ms at 44100 Hz asks for 4 frames) keeps
// 16 to 20 in the region 7..3, which runs past the ring's last frame.
class SamplerWrappingRegion : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(SamplerWrappingRegion, TwentyFramesIntoAnEightFrameRing) {
  const PlaybackCase& c = GetParam();
  SamplerHost host;
  host.SetMaxSampleMs(0.1f);
  host.Set(kLoop, c.loop);
  host.Set(kDirection, c.direction);
  host.Run(Recording(Ramp(20)));
  EXPECT_TRUE(SameBits(c.played, host.Run(GateHigh(c.played.size()))));
}

INSTANTIATE_TEST_SUITE_P(
    LoopAndDirection, SamplerWrappingRegion,
    ::testing::Values(PlaybackCase{"ForewardOnce", 0, 0, {16, 17, 18, 19, 20, 0, 0}},
                      PlaybackCase{"ForewardLooped", 1, 0, {16, 17, 18, 19, 20, 16, 17}},
                      // Reverse goes on through frame 0 from the ring's last frame down to
                      // the region's start, and wraps there to the region's end.
                      PlaybackCase{"ReverseOnce", 0, 1, {20, 19, 18, 17, 16, 0, 0}},
                      PlaybackCase{
                          "ReverseLooped", 1, 1, {20, 19, 18, 17, 16, 20, 19, 18, 17, 16, 20}}),
    [](const ::testing::TestParamInfo<PlaybackCase>& info) { return info.param.name; });

TEST(SamplerWrappingRegion, ReverseAtHalfSpeedInterpolatesAcrossTheRingsEnd) {
  SamplerHost host;
  host.SetMaxSampleMs(0.1f);
  host.Set(kDirection, 1);
  host.Run(Recording(Ramp(20)));
  // Pitch 0.4 gives the rate 0.5. Between frame 0 (17) and the ring's last
  // frame (16) lies 16.5; its integer part is the region's start, so it wraps.
  EXPECT_TRUE(SameBits({20, 19.5f, 19, 18.5f, 18, 17.5f, 17, 16.5f, 0, 0},
                       host.Run(GateHigh(10, 0.0f, 0.4f))));
}

TEST(SamplerWrappingRegion, ReverseFromFrameZeroGoesOnAtTheRingsLastFrame) {
  // 1 to 17 into the 8-frame ring keep 13 to 17 in the region 4..0: its
  // end is frame 0, so a reverse playback passes below frame 0 at once.
  SamplerHost host;
  host.SetMaxSampleMs(0.1f);
  host.Set(kDirection, 1);
  host.Run(Recording(Ramp(17)));
  EXPECT_TRUE(SameBits({17, 16, 15, 14, 13, 0}, host.Run(GateHigh(6))));
}

// Reverse below frame 0 of a region running past the ring's last frame, at
// rates of 1 and above: a position of -1 or below is read as it stands (its
// integer part, masked, is the ring's last frame), so a fractional one reads
// that frame and frame 0. Through the library as built and through its build
// on the baseline kernel set alone, since the rates and reads of a playing
// run go through the kernels.
struct KernelLibrary {
  const char* name;
  const ovhost::ModuleLibrary& (*library)();
};

void PrintTo(const KernelLibrary& k, std::ostream* out) { *out << k.name; }

class SamplerReverseBelowFrameZero : public ::testing::TestWithParam<KernelLibrary> {
 protected:
  /** An 8-frame ring (0.1 ms at 44100 Hz), looped, in reverse. */
  SamplerHost& Host() {
    if (m_host == nullptr) {
      m_host = std::make_unique<SamplerHost>(44100.0f, 256, GetParam().library());
      m_host->SetMaxSampleMs(0.1f);
      m_host->Set(kLoop, 1);
      m_host->Set(kDirection, 1);
    }
    return *m_host;
  }

 private:
  std::unique_ptr<SamplerHost> m_host;
};

TEST_P(SamplerReverseBelowFrameZero, AFractionalPositionReadsTheRingsLastFrameAndFrameZero) {
  // 1 to 10 leave 9, 10, 3, 4, 5, 6, 7, 8 in the ring and the region 5..1.
  // Played from frame 1: rate 1 for the first frame, then 1.5. From frame 0
  // the move goes to -1.5, which reads the last frame (8) and frame 0 (9) at
  // fraction 0.5, then moves on from the last frame: 6, 4.5, and at frame 4
  // it wraps to the region's end.
  Host().Run(Recording(Ramp(10)));
  const float rate_one_and_a_half = 0.5f + 0.1f * std::log2(1.5f);
  const Signal played = Host().Run(GateHigh(1) + GateHigh(5, 0.0f, rate_one_and_a_half));
  const Signal expected = {10, 9, 8.5f, 7, 5.5f, 10};
  ASSERT_EQ(played.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(played[i], expected[i], 1e-5f * expected[i]) << "frame " << i;
  }
}

TEST_P(SamplerReverseBelowFrameZero, APositionOfMinusOneAddressesTheLastFrameOfARingResizedSince) {
  // 1 to 17 keep 13 to 17 in the region 4..0; the first frame played is
  // frame 0 (17), and the move leaves the position at -1.0.
  Host().Run(Recording(Ramp(17)));
  EXPECT_TRUE(SameBits({17}, Host().Run(GateHigh(1))));
  // A 16-frame ring, silent; the position stays. A take of 1 to 20 with Gate
  // held high leaves 17, 18, 19, 20, 5, ..., 16 in it and the region 7..3;
  // when Record falls the playback goes on without a trigger from -1.0,
  // that is from this ring's last frame (16), down to the region's start and
  // then from its end.
  Host().SetMaxSampleMs(0.2f);
  Frames take;
  for (float value : Ramp(20)) take.push_back(Frame{value, 0.5f, 1.0f, 1.0f});
  const Signal out = Host().Run(take + GateHigh(11));
  EXPECT_TRUE(
      SameBits({16, 15, 14, 13, 12, 11, 10, 9, 8, 20, 19}, Signal(out.begin() + 20, out.end())));
}

INSTANTIATE_TEST_SUITE_P(
    KernelSets, SamplerReverseBelowFrameZero,
    ::testing::Values(KernelLibrary{"Fastest", &ovtest::SamplerLibrary},
                      KernelLibrary{"Baseline", &ovtest::SamplerBaselineKernelsLibrary}),
    [](const ::testing::TestParamInfo<KernelLibrary>& info) { return info.param.name; });

// Pitch sets the rate: 2^(10 Pitch - 5), observed in a ramp played from its
// first frame, where output j is 1 + j * rate while j * rate stays inside.
struct RateCase {
  float pitch;
  float rate;
};

std::ostream& operator<<(std::ostream& out, const RateCase& c) {
  return out << "Pitch " << c.pitch << ", rate " << c.rate;
}

class SamplerRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SamplerRate, PlayingARampShowsTheRate) {
  const RateCase& c = GetParam();
  SCOPED_TRACE(c.pitch);
  SamplerHost host;
  host.Run(Recording(Ramp(64)));
  const Signal played = host.Run(GateHigh(16, 0.0f, c.pitch));
  for (size_t j = 0; j < played.size(); ++j) {
    ASSERT_EQ(played[j], 1.0f + static_cast<float>(j) * c.rate) << "frame " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(ExactRates, SamplerRate,
                         ::testing::Values(RateCase{0.5f, 1.0f}, RateCase{0.6f, 2.0f},
                                           RateCase{0.4f, 0.5f}, RateCase{0.0f, 1.0f / 32},
                                           RateCase{0.7f, 4.0f},
                                           // within the threshold of 0.5: snapped to 1.0
                                           RateCase{0.5006f, 1.0f}, RateCase{0.4994f, 1.0f}));

TEST(SamplerRate, BeyondTheThresholdThePowerOfTwoRoundedToFloat) {
  SamplerHost host;
  host.Run(Recording(Ramp(64)));
  const Signal played = host.Run(GateHigh(3, 0.0f, 0.501f));
  // p = 5.0099998; the rate is about 1.0069554. The second frame is read at
  // the position rate, between frames 1 and 2.
  const float rate = static_cast<float>(std::pow(2.0, static_cast<double>(5.0099998f) - 5.0));
  EXPECT_NEAR(rate, 1.0069554f, 1e-7f);
  EXPECT_EQ(played[0], 1.0f);
  EXPECT_EQ(played[1], static_cast<float>(1.0 + rate));
}

TEST(SamplerRate, MovesSmallerThanTheThresholdLeaveTheRateAlone) {
  SamplerHost host;
  host.Run(Recording(Ramp(200)));
  // 0.6 sets rate 2; 0.6006 is within the threshold of 0.6 and keeps it.
  // 0.501 sets 1.0069554; 0.5006 is within the threshold of 0.501, so the
  // rate does not snap back to 1.0.
  const Frames frames = GateHigh(1, 0.0f, 0.6f) + GateHigh(2, 0.0f, 0.6006f) +
                        GateHigh(1, 0.0f, 0.501f) + GateHigh(2, 0.0f, 0.5006f);
  const Signal played = host.Run(frames);
  EXPECT_EQ(played[0], 1.0f);
  EXPECT_EQ(played[1], 3.0f);
  EXPECT_EQ(played[2], 5.0f);
  const float rate = static_cast<float>(std::pow(2.0, static_cast<double>(5.0099998f) - 5.0));
  const float step4 = static_cast<float>(6.0 + rate);  // position 6 + rate
  EXPECT_EQ(played[3], 7.0f);
  EXPECT_EQ(played[4], static_cast<float>(1.0 + step4));
  EXPECT_GT(played[5] - played[4], 1.006f);
}

TEST(SamplerRate, NotANumberPitchKeepsTheRate) {
  SamplerHost host;
  host.Run(Recording(Ramp(64)));
  const Signal played = host.Run(GateHigh(1, 0.0f, 0.6f) + GateHigh(3, 0.0f, kNaN));
  EXPECT_EQ(played, (Signal{1, 3, 5, 7}));
}

TEST(SamplerRate, AbsurdPitchesStayInsideTheRingAndARetriggerRecovers) {
  SamplerHost host;
  host.Run(Recording({1, 2, 3, 4, 5}));
  for (float pitch : {kInf, 1e30f, 40.0f, -kInf, -1e30f}) {
    SCOPED_TRACE(pitch);
    host.Run(GateHigh(8, 0.0f, pitch) + Silence(1));
    EXPECT_EQ(host.Run(GateHigh(6)), (Signal{1, 2, 3, 4, 5, 0}));
    host.Run(Silence(1));
  }
}

// The playhead between frames of 1, 2, 3, 4, 5: rates 0.5 and -1.0 are exact,
// 1.5 and -1.5 are as near as a float pitch gets (2^0.5849625).
struct InterpolationCase {
  std::string name;
  float pitch;
  int direction;
  Signal played;  // then the playback ends
  float tolerance;
};

std::ostream& operator<<(std::ostream& out, const InterpolationCase& c) { return out << c.name; }

class SamplerInterpolation : public ::testing::TestWithParam<InterpolationCase> {};

TEST_P(SamplerInterpolation, PlaysBetweenFramesAndWrapsAtTheBound) {
  const InterpolationCase& c = GetParam();
  SamplerHost host;
  host.Set(kLoop, 1);
  host.Set(kDirection, c.direction);
  host.Run(Recording({1, 2, 3, 4, 5}));
  const Signal played = host.Run(GateHigh(c.played.size() + 1, 0.0f, c.pitch));
  for (size_t j = 0; j < c.played.size(); ++j) {
    EXPECT_NEAR(played[j], c.played[j], c.tolerance) << "frame " << j;
  }
  // The wrap drops fraction and overshoot: the loop starts again exactly.
  EXPECT_EQ(played.back(), c.played.front());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SamplerInterpolation,
    ::testing::Values(
        InterpolationCase{"Half", 0.4f, 0, {1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5}, 0.0f},
        // The fourth read is half frame 4 and half the silence after the region.
        InterpolationCase{"OneAndAHalf", 0.55849625f, 0, {1, 2.5f, 4, 2.5f}, 1e-5f},
        InterpolationCase{"ReverseOne", 0.5f, 1, {5, 4, 3, 2, 1}, 0.0f},
        // Below frame 0 of a region starting there, -0.5 reads as frame 0
        // interpolated towards frame 1.
        InterpolationCase{"ReverseOneAndAHalf", 0.55849625f, 1, {5, 3.5f, 2, 1.5f}, 1e-5f}),
    [](const ::testing::TestParamInfo<InterpolationCase>& info) { return info.param.name; });

TEST(SamplerEngine, SingleFrameRecordingIsAnEmptyRegion) {
  SamplerHost host;
  host.Run(Recording({7}));
  EXPECT_EQ(host.Run(GateHigh(3)), Zeros(3));
  host.Set(kMonitor, 1);
  host.Run(Silence(1));
  const Signal faded = host.Run(GateHigh(2, 1.0f));
  EXPECT_EQ(faded, (Signal{0.005f, 0.01f})) << "straight into the end phase";
}

TEST(SamplerEngine, GateBeforeAnyRecordingDoesNothing) {
  SamplerHost host;
  EXPECT_EQ(host.Run(GateHigh(4, 0.3f)), Zeros(4));
  host.Set(kMonitor, 1);
  EXPECT_EQ(host.Run(GateHigh(4, 0.3f)), Signal(4, 0.3f));
}

TEST(SamplerEngine, MonitorPassesTheInputUnchangedWhileIdleAndRecording) {
  SamplerHost host;
  host.Set(kMonitor, 1);
  const Signal odd = {-0.0f, kNaN, ovtest::FloatFromBits(0x7FC12345u), 1e-45f, -kInf, 3.5f};
  Frames idle, recording;
  for (float value : odd) {
    idle.push_back(Frame{value, 0.5f, 0.0f, 0.0f});
    recording.push_back(Frame{value, 0.5f, 0.0f, 1.0f});
  }
  EXPECT_TRUE(SameBits(odd, host.Run(idle)));
  EXPECT_TRUE(SameBits(odd, host.Run(recording)));
}

TEST(SamplerEngine, MonitorMixesTheInputIntoALoopingPlayback) {
  SamplerHost host;
  host.Set(kLoop, 1);
  host.Set(kMonitor, 1);
  host.Run(Recording({1, 2, 3, 4, 5}));
  EXPECT_EQ(host.Run(GateHigh(7, 0.25f)),
            (Signal{1.25f, 2.25f, 3.25f, 4.25f, 5.25f, 1.25f, 2.25f}));
}

/** Gains of the fade: 201 steps of the float 0.005 from 0, each sum rounded
 *  to float. */
Signal FadeGains() {
  Signal gains;
  float gain = 0.0f;
  for (int step = 0; step < 201; ++step) gains.push_back(gain = gain + 0.005f);
  return gains;
}

TEST(SamplerEngine, AfterASinglePlaybackTheMonitoredInputFadesBackIn) {
  const Signal gains = FadeGains();
  EXPECT_NEAR(gains[199], 0.9999992f, 1e-7f);
  EXPECT_NEAR(gains[200], 1.0049993f, 1e-7f);

  SamplerHost host;
  host.Set(kMonitor, 1);
  host.Run(Recording({1, 2, 3, 4, 5}));
  const float in = 0.75f;
  // The Gate falls after one frame; the playback goes on regardless.
  const Signal out = host.Run(GateHigh(1, in) + Repeat(4 + 202 + 3, Frame{in, 0.5f, 0, 0}));
  Signal expected = {1.75f, 2.75f, 3.75f, 4.75f, 5.75f};
  for (float gain : gains) expected.push_back(in * gain);
  expected.push_back(in * gains.back());  // the frame that returns to Idle
  expected.insert(expected.end(), 3, in);
  EXPECT_TRUE(SameBits(expected, out));
}

TEST(SamplerEngine, HeldGateRepeatsTheEndPhase) {
  const Signal gains = FadeGains();
  SamplerHost host;
  host.Run(Recording({1, 2, 3, 4, 5}));
  EXPECT_EQ(host.Run(GateHigh(5 + 300, 0.5f)), Concat({1, 2, 3, 4, 5}, Zeros(300)));
  host.Run(Silence(1));

  host.Set(kMonitor, 1);
  const Signal out = host.Run(GateHigh(5 + 202 + 100, 1.0f));
  Signal expected = {2, 3, 4, 5, 6};
  expected.insert(expected.end(), gains.begin(), gains.end());
  expected.insert(expected.end(), 1 + 100, gains.back());  // stays at the last gain
  EXPECT_TRUE(SameBits(expected, out));
  // Once the Gate falls, Idle passes the input unchanged.
  EXPECT_EQ(host.Run(Repeat(2, Frame{1.0f, 0.5f, 0, 0})), (Signal{1, 1}));
}

TEST(SamplerEngine, RecordFallingWithGateHighPlaysOnWithoutATrigger) {
  SamplerHost host;
  // Gate high from the first frame on, and through the recording: no edge
  // when Record falls, so the playback starts from the position Open left.
  host.Run(GateHigh(3));
  Frames take = Recording({1, 2, 3, 4, 5});
  for (Frame& frame : take) frame.gate = 1.0f;
  host.Run(take);
  EXPECT_EQ(host.Run(GateHigh(6)), (Signal{1, 2, 3, 4, 5, 0}));

  // Later, the position where the last playback stopped is kept.
  host.Run(Silence(1));
  host.Run(GateHigh(2));  // plays 1, 2; recording then stops it at position 2
  take = Recording({10, 20, 30, 40, 50});
  for (Frame& frame : take) frame.gate = 1.0f;
  host.Run(take);
  EXPECT_EQ(host.Run(GateHigh(4)), (Signal{30, 40, 50, 0}));
}

TEST(SamplerEngine, GateLoweredChangesNothingAndRaisedAgainRestarts) {
  SamplerHost host;
  host.Run(Recording({1, 2, 3, 4, 5}));
  EXPECT_EQ(host.Run(GateHigh(2) + Silence(2) + GateHigh(3)), (Signal{1, 2, 3, 4, 1, 2, 3}));
  host.Set(kDirection, 1);
  host.Run(Silence(1));
  EXPECT_EQ(host.Run(GateHigh(2) + Silence(1) + GateHigh(2)), (Signal{5, 4, 3, 5, 4}));
}

TEST(SamplerEngine, RecordRisingDuringPlaybackStartsANewTakeAtFrameZero) {
  SamplerHost host;
  host.Set(kLoop, 1);
  host.Run(Recording({1, 2, 3, 4, 5}));
  EXPECT_EQ(host.Run(GateHigh(7)), (Signal{1, 2, 3, 4, 5, 1, 2}));
  EXPECT_EQ(host.Run(Recording({9, 8, 7})), Zeros(3));
  EXPECT_EQ(host.Run(GateHigh(4)), (Signal{9, 8, 7, 9}));
}

TEST(SamplerEngine, ANewTakeStartsOverSilence) {
  SamplerHost host;
  host.Run(Recording(Ramp(10)));
  host.Run(Silence(1));
  host.Run(Recording({7, 8, 9}));
  // At about 1.5 frames per frame the third read lands on frame 3, just past
  // the new region: silent, not the 4 of the old take.
  const Signal played = host.Run(GateHigh(3, 0.0f, 0.55849625f));
  EXPECT_EQ(played[0], 7.0f);
  EXPECT_NEAR(played[1], 8.5f, 1e-5f);
  EXPECT_NEAR(played[2], 0.0f, 1e-5f);
}

TEST(SamplerEngine, DirectionSwitchedDuringPlaybackTurnsAtThePosition) {
  SamplerHost host(44100.0f, 64);
  host.Run(Recording({1, 2, 3, 4, 5}));
  host.Hosted().UpdatePin(host.Hosted().HostClock() + 3, kDirection, kPinStatic, 1);
  EXPECT_EQ(host.Run(GateHigh(8)), (Signal{1, 2, 3, 4, 3, 2, 1, 0}));
}

TEST(SamplerEngine, LoopSwitchedOffEndsAPlaybackThatHasWrapped) {
  SamplerHost host(44100.0f, 64);
  host.Set(kLoop, 1);
  host.Run(Recording({1, 2, 3, 4, 5}));
  host.Hosted().UpdatePin(host.Hosted().HostClock() + 7, kLoop, kPinStatic, 0);
  EXPECT_EQ(host.Run(GateHigh(9)), (Signal{1, 2, 3, 4, 5, 1, 2, 0, 0}));
}

TEST(SamplerEngine, LoopSwitchedOnInTheEndPhaseResumesWhereThePositionWas) {
  SamplerHost host(44100.0f, 64);
  host.Run(Recording({1, 2, 3, 4, 5}));
  host.Hosted().UpdatePin(host.Hosted().HostClock() + 8, kLoop, kPinStatic, 1);
  EXPECT_EQ(host.Run(GateHigh(14)), (Signal{1, 2, 3, 4, 5, 0, 0, 0, 1, 2, 3, 4, 5, 1}));
}

// Hosts may run with flush-to-zero and denormals-are-zero; the recording of
// denormal samples must still play back, interpolated, exactly as without.
#if defined(__SSE__) || defined(__x86_64__)
TEST(SamplerEngine, ResultsDoNotDependOnTheHostsFlushToZeroSetting) {
  const Frames take = Recording({1e-40f, 3e-40f, -2e-39f, 1e-45f, 5e-39f});
  const Frames play = GateHigh(12, 1e-39f, 0.4f);
  auto run = [&](unsigned mxcsr) {
    SamplerHost host;
    host.Set(kMonitor, 1);
    host.Set(kLoop, 1);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mxcsr);
    const Signal recorded = host.Run(take);
    const Signal played = host.Run(play);
    _mm_setcsr(saved);
    return Concat(recorded, played);
  };
  const Signal ieee = run(0x1F80);
  const Signal flushing = run(0x1F80 | 0x8000 | 0x0040);
  EXPECT_TRUE(SameBits(ieee, flushing));
  EXPECT_EQ(ieee[0], 1e-40f) << "the monitored denormal passes";
  const float between = static_cast<float>(0.5 * 1e-40f + 0.5 * 3e-40f);
  EXPECT_EQ(ieee[6], 1e-39f + between) << "denormals interpolated and mixed";
}
#endif

}  // namespace
