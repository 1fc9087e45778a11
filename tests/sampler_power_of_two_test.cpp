// The playback rate's power of two, taken from a table rather than from pow
// on nearly every pitch change, is the float of pow's result, bit for bit:
// in the one-at-a-time form the engine uses per frame and in every vector
// kernel set the processor runs, across every exponent a float pitch can give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ChunkKernels.h"
#include "PowerOfTwo.h"

namespace {

/** Collects exponents and checks them a batch at a time against pow, in
 *  every form; a batch mixes neighbouring exponents across the lanes. */
class PowerCheck {
 public:
  void Add(double exponent) {
    m_exponents.push_back(exponent);
    if (m_exponents.size() == kBatch) Flush();
  }

  /** Checks what was added; returns the mismatches found so far. */
  uint64_t Mismatches() {
    Flush();
    return m_mismatches;
  }

 private:
  static constexpr size_t kBatch = 61;  // not a multiple of any lane count

  void Flush() {
    const int count = static_cast<int>(m_exponents.size());
    if (count == 0) return;
    std::vector<double> padded(m_exponents);
    padded.resize((m_exponents.size() + 3) / 4 * 4, 1.0);
    const sampler::RunnableChunkKernelSets runnable = sampler::RunnableChunkKernels();
    std::vector<std::vector<float>> vector_forms;
    for (int set = 0; set < runnable.count; ++set) {
      vector_forms.emplace_back(padded.size());
      runnable.sets[set]->powers_of_two(padded.data(), count, vector_forms.back().data());
    }
    for (int k = 0; k < count; ++k) {
      const double exponent = m_exponents[static_cast<size_t>(k)];
      const float expected = static_cast<float>(std::pow(2.0, exponent));
      const float single = sampler::PowerOfTwoAsFloat(exponent);
      bool agree = std::memcmp(&expected, &single, sizeof single) == 0;
      for (int set = 0; set < runnable.count; ++set) {
        const float lane = vector_forms[static_cast<size_t>(set)][static_cast<size_t>(k)];
        if (std::memcmp(&expected, &lane, sizeof lane) != 0) {
          agree = false;
          if (m_mismatches == 0) ADD_FAILURE() << runnable.sets[set]->name << " gives " << lane;
        }
      }
      if (!agree && m_mismatches++ == 0) {
        ADD_FAILURE() << "exponent " << exponent << ": pow gives " << expected << ", scalar form "
                      << single;
      }
    }
    m_exponents.clear();
  }

  std::vector<double> m_exponents;
  uint64_t m_mismatches = 0;
};

/** Mismatches over the float pitches p with bit patterns first, first +
 *  step, ... up to last, for the exponent p - 5 the engine takes. */
uint64_t Mismatches(uint32_t first, uint32_t last, uint32_t step) {
  PowerCheck check;
  for (uint64_t pattern = first; pattern <= last; pattern += step) {
    const uint32_t bits = static_cast<uint32_t>(pattern);
    float p;
    std::memcpy(&p, &bits, sizeof p);
    check.Add(static_cast<double>(p) - 5.0);
  }
  return check.Mismatches();
}

// Every float pitch agrees (a run of about a minute); the suite checks a
// spread over all of them, NaN and infinities included, and every float of
// the exponents a Pitch signal between -1 and 1 gives.
TEST(SamplerPowerOfTwo, IsTheFloatOfPowsResult) {
  EXPECT_EQ(Mismatches(0, UINT32_MAX, 211), 0u);
  for (uint32_t sign : {0u, 0x80000000u}) {
    for (uint32_t exponent : {126u, 127u, 128u, 129u, 130u}) {  // |p| in [0.5, 16)
      SCOPED_TRACE(::testing::Message() << "exponent " << exponent << " sign " << sign);
      const uint32_t first = sign | (exponent << 23);
      EXPECT_EQ(Mismatches(first, first + 0x7FFFFFu, 7), 0u);
    }
  }
}

TEST(SamplerPowerOfTwo, ExactPowersAndTheEdgesOfTheFloatRange) {
  PowerCheck check;
  const double inf = std::numeric_limits<double>::infinity();
  for (double exponent : {0.0, 1.0, -5.0, -1.0, 3.0, 126.5, 126.9999, 127.0, 128.0, 200.0, -124.9,
                          -125.0, -126.0, -149.0, -150.0, -1000.0, inf, -inf,
                          std::numeric_limits<double>::quiet_NaN()}) {
    // Each edge in every lane, between ordinary exponents.
    for (int lane = 0; lane < 4; ++lane) {
      for (int k = 0; k < 4; ++k) check.Add(k == lane ? exponent : 0.25 * k);
    }
  }
  EXPECT_EQ(check.Mismatches(), 0u);
  EXPECT_EQ(sampler::PowerOfTwoAsFloat(inf), std::numeric_limits<float>::infinity());
  EXPECT_EQ(sampler::PowerOfTwoAsFloat(-inf), 0.0f);
}

// Powers that lie next to a point halfway between two floats are where the
// approximation's error (up to about 1300 units in the last place of a double)
// could round the other way; every form must hand those to pow rather than
// guess.
TEST(SamplerPowerOfTwo, PowersNextToAHalfwayPointBetweenFloats) {
  PowerCheck check;
  int in_doubt = 0;
  for (uint32_t k = 0; k < 20000; ++k) {
    // A float between 1/32 and 32, and the point halfway to the next float.
    const float below =
        std::ldexp(1.0f + static_cast<float>(k) * 0x1p-15f, static_cast<int>(k % 11) - 5);
    const double halfway =
        (static_cast<double>(below) + static_cast<double>(std::nextafter(below, 2.0f * below))) /
        2.0;
    const double exponent = std::log2(halfway);
    check.Add(exponent);
    check.Add(std::nextafter(exponent, 0.0));
    in_doubt += std::fabs(std::pow(2.0, exponent) - halfway) < 0x1p-40 * halfway;
  }
  EXPECT_EQ(check.Mismatches(), 0u);
  EXPECT_GT(in_doubt, 10000);  // the cases really lie next to halfway points
}

}  // namespace
