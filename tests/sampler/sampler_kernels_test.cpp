// Every chunk kernel set the processor runs reads the ring as the one-frame
// playhead does, bit for bit: at positions from +0.0 to the ring's end, over
// rings full of special values, for every chunk length (the vector tails
// included), with and without the monitored input mixed in, in place too.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ChunkKernels.h"
#include "MovingPitchRates.h"
#include "PitchRate.h"
#include "PlaySpan.h"
#include "Playhead.h"
#include "PowerOfTwo.h"
#include "sampler_test_host.h"

namespace {

using sampler_test::NaNs;
using sampler_test::SameBits;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class KernelSignals {
 public:
  explicit KernelSignals(uint32_t seed) : m_random(seed) {}

  float Sample() {
    static const float kSpecials[] = {0.0f,   -0.0f,   kNaN,           kInf,           -kInf,
                                      1e-45f, -1e-45f, 1.1754942e-38f, 1.1754944e-38f, -1.0f};
    if (Pick(6) == 0) return kSpecials[Pick(sizeof kSpecials / sizeof kSpecials[0])];
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(m_random);
  }

  /** A position from +0.0 to just below the ring's end. */
  float Position(int ring_frames) {
    const float end = static_cast<float>(ring_frames);
    switch (Pick(6)) {
      case 0:
        return 0.0f;
      case 1:
        return static_cast<float>(Pick(static_cast<uint32_t>(ring_frames)));  // a whole frame
      case 2:
        return std::nextafter(end, 0.0f);
      case 3:
        return static_cast<float>(Pick(static_cast<uint32_t>(ring_frames))) + 0.5f;
      default: {
        const float position = std::uniform_real_distribution<float>(0.0f, end)(m_random);
        return position < end ? position : 0.0f;
      }
    }
  }

  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }

 private:
  std::mt19937 m_random;
};

/** The one-frame playhead's read at `position`: a region that never wraps. */
float PlayheadRead(const sampler::PlayRegion& region, float position) {
  sampler::Playhead head{position, 0, 0};
  return sampler::StepPlayhead(head, region, 0.0f);
}

TEST(SamplerChunkKernels, InterpolateAsTheOneFramePlayheadReads) {
  const sampler::RunnableChunkKernelSets runnable = sampler::RunnableChunkKernels();
  ASSERT_GE(runnable.count, 1);
  for (int ring_frames : {2, 8, 1024}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      KernelSignals signals(seed * 97 + static_cast<uint32_t>(ring_frames));
      std::vector<float> ring(static_cast<size_t>(ring_frames));
      for (float& frame : ring) frame = signals.Sample();
      // Direction 2 never wraps, so the step only reads and moves.
      const sampler::PlayRegion region =
          sampler::MakePlayRegion(ring.data(), ring_frames - 1, 0, ring_frames - 1, 2);
      for (int count = 0; count <= 70; ++count) {
        std::vector<float> positions(static_cast<size_t>(count));
        std::vector<float> in(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
          positions[static_cast<size_t>(i)] = signals.Position(ring_frames);
          in[static_cast<size_t>(i)] = signals.Sample();
        }
        std::vector<float> expected(static_cast<size_t>(count));
        std::vector<float> expected_mixed(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
          const float read = PlayheadRead(region, positions[static_cast<size_t>(i)]);
          expected[static_cast<size_t>(i)] = read;
          expected_mixed[static_cast<size_t>(i)] = in[static_cast<size_t>(i)] + read;
        }
        for (int set = 0; set < runnable.count; ++set) {
          const sampler::ChunkKernelSet& kernels = *runnable.sets[set];
          SCOPED_TRACE(::testing::Message() << kernels.name << ", ring " << ring_frames << ", seed "
                                            << seed << ", " << count << " frames");
          // Sentinels past the chunk catch writes beyond it.
          std::vector<float> out(static_cast<size_t>(count) + 4, 7.0f);
          kernels.interpolate(region, positions.data(), count, out.data());
          for (int k = 0; k < 4; ++k) ASSERT_EQ(out[static_cast<size_t>(count + k)], 7.0f);
          out.resize(static_cast<size_t>(count));
          ASSERT_TRUE(SameBits(expected, out, NaNs::kAnyNaN));

          std::vector<float> mixed(static_cast<size_t>(count));
          kernels.interpolate_mixed(region, positions.data(), count, in.data(), mixed.data());
          ASSERT_TRUE(SameBits(expected_mixed, mixed, NaNs::kAnyNaN));
          std::vector<float> in_place = in;
          kernels.interpolate_mixed(region, positions.data(), count, in_place.data(),
                                    in_place.data());
          ASSERT_TRUE(SameBits(expected_mixed, in_place, NaNs::kAnyNaN));
        }
      }
    }
  }
}

// Reverse below frame 0 of a region running past the ring's last frame (8
// frames, region 5..1): the one-frame step and the chunk's move store the
// same position. Only a position strictly between -1 and 0, as stored, is
// carried on from the ring's end; -1 and below stay, and the next step reads
// them as they stand.
TEST(SamplerPlayheadMove, BelowFrameZeroOfARegionRunningPastTheRingsEnd) {
  struct Case {
    float position;
    float rate;
    float stored;
  };
  const Case cases[] = {
      {0.0f, -1.0f, -1.0f},
      {0.0f, -1.5f, -1.5f},
      {0.0f, -2.5f, -2.5f},
      {0.5f, -1.0f, 7.5f},  // -0.5, carried
      {0.0f, -0.25f, 7.75f},
      {0x1p-26f, -1.0f, -1.0f},  // -1 + 2^-26 is stored as -1.0: not carried
      {0x1p-23f, -1.0f, 7.0f},   // carried: 7 + 2^-23 is stored as 7.0
      // Positions below 0 take the one-frame step alone: -1.5 reads and
      // moves from the last frame with fraction 0.5, -0.5 from frame 0.
      {-1.5f, -1.5f, 6.0f},
      {-0.5f, -1.0f, 7.5f},
  };
  std::vector<float> ring = {9, 10, 3, 4, 5, 6, 7, 8};
  const sampler::PlayRegion region = sampler::MakePlayRegion(ring.data(), 7, 5, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << c.position << ", rate " << c.rate);
    sampler::Playhead step{c.position, 0, 0};
    sampler::StepPlayhead(step, region, c.rate);
    EXPECT_EQ(ovtest::BitsOf(step.position), ovtest::BitsOf(c.stored)) << step.position;
    EXPECT_EQ(step.passes, 0);
    if (!(c.position >= 0.0f)) continue;
    // The chunk's move, as the chunk's last frame and within a chunk: a
    // carried position is the next frame's, any other stops the chunk.
    sampler::Playhead last{c.position, 0, 0};
    sampler::SteadyRate rate{c.rate};
    float positions[2];
    EXPECT_EQ((sampler::MovePlayhead<true, true>(last, region, rate, 1, positions)), 1);
    EXPECT_EQ(ovtest::BitsOf(last.position), ovtest::BitsOf(c.stored)) << last.position;
    sampler::Playhead within{c.position, 0, 0};
    const int moved = sampler::MovePlayhead<true, true>(within, region, rate, 2, positions);
    if (c.stored >= 0.0f) {
      EXPECT_EQ(moved, 2);
      EXPECT_EQ(ovtest::BitsOf(positions[1]), ovtest::BitsOf(c.stored)) << positions[1];
    } else {
      EXPECT_EQ(moved, 1);
      EXPECT_EQ(ovtest::BitsOf(within.position), ovtest::BitsOf(c.stored)) << within.position;
    }
  }
}

/** A chunk's rates frame by frame, as the engine's rate step takes them. */
void ReferencePitchSteps(const std::vector<float>& pitch, float last_pitch, float rate,
                         bool forward, std::vector<float>& rates, std::vector<float>& pitches) {
  for (float sample : pitch) {
    const float p = static_cast<float>(static_cast<double>(sample) * 10.0);
    if (std::fabs(static_cast<double>(p) - last_pitch) > sampler::kPitchThreshold) {
      if (std::fabs(static_cast<double>(p) - 5.0) > sampler::kPitchThreshold) {
        last_pitch = p;
        rate = sampler::PowerOfTwoAsFloat(static_cast<double>(p) - 5.0);
      } else {
        last_pitch = 5.0f;
        rate = 1.0f;
      }
    }
    if (forward ? !(rate > 0.0f) : rate > 0.0f) rate = -rate;
    rates.push_back(rate);
    pitches.push_back(last_pitch);
  }
}

// A moving Pitch's rates, with each kernel set's powers of two: fast sweeps
// (every frame a new pitch), slow ones (a new pitch every few frames), Pitch
// held for a frame or a few here and there (the first of four frames too),
// jumps around the recorded speed and special values, from every kind of rate
// before (zero, negative, infinite).
TEST(SamplerChunkKernels, StepPitchesAsTheRateStepFollows) {
  const sampler::RunnableChunkKernelSets runnable = sampler::RunnableChunkKernels();
  KernelSignals signals(11);
  const float kSpecials[] = {kNaN,    kInf,   -kInf,  0.0f,  -0.0f,  0.5f,
                             0.5006f, 0.501f, -30.0f, 30.0f, 1e-40f, -3e-39f};
  for (int trial = 0; trial < 3000; ++trial) {
    const int count = static_cast<int>(signals.Pick(sampler::kPitchChunk + 1));
    const float step = std::ldexp(1.0f, -static_cast<int>(signals.Pick(14)));  // 1 .. 2^-13
    std::vector<float> pitch;
    float current = static_cast<float>(signals.Pick(100)) / 100.0f;
    const uint32_t hold_odds = 1 + signals.Pick(4);  // a held frame in 1, 2, 3 or 4
    for (int i = 0; i < count; ++i) {
      if (i > 0 && signals.Pick(hold_odds + 1) == 0) {
        pitch.push_back(pitch.back());
        continue;
      }
      current += step * (signals.Pick(2) ? 1.0f : -1.0f);
      pitch.push_back(signals.Pick(50) == 0 ? kSpecials[signals.Pick(12)] : current);
    }
    const float last_pitch = signals.Pick(3) == 0 ? 5.0f : pitch.empty() ? 0.0f : pitch[0] * 10.0f;
    static const float kRatesBefore[] = {1.0f, -1.0f, 0.0f, -0.0f, 2.5f, -0.125f, kInf};
    float rate = kRatesBefore[signals.Pick(7)];
    if (signals.Pick(3) == 0) {  // the rate the pitch applied before gives, either sign
      rate = sampler::PowerOfTwoAsFloat(static_cast<double>(last_pitch) - 5.0);
      if (signals.Pick(2) == 0) rate = -rate;
    }
    const bool forward = signals.Pick(2) == 0;
    std::vector<float> expected_rates;
    std::vector<float> expected_pitches;
    ReferencePitchSteps(pitch, last_pitch, rate, forward, expected_rates, expected_pitches);
    for (int set = 0; set < runnable.count; ++set) {
      SCOPED_TRACE(::testing::Message() << runnable.sets[set]->name << ", trial " << trial);
      sampler::PitchSteps steps;
      sampler::StepPitches(*runnable.sets[set], pitch.data(), count, last_pitch, rate, forward,
                           steps);
      ASSERT_TRUE(SameBits(expected_rates, std::vector<float>(steps.rate, steps.rate + count)));
      ASSERT_TRUE(SameBits(expected_pitches,
                           std::vector<float>(steps.last_pitch, steps.last_pitch + count)));
    }
  }
}

}  // namespace
