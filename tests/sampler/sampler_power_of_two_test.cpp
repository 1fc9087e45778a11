// The playback rate's power of two, taken from a table and, where that is in
// doubt, worked out to the nearest double, is the float of pow's result, bit
// for bit: in the one-at-a-time form the engine uses per frame and in every
// vector kernel set the processor runs, across every exponent a float pitch
// can give. (tests/sampler/power_of_two_check.cpp compares every float pitch.) The
// exponents that no float pitch gives include a few where the C library's
// pow is a unit off the nearest double, right next to a point halfway
// between two floats, so that its float is the other one: there the nearest
// double, worked out to 80 digits elsewhere, is the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ChunkKernels.h"
#include "ExactPowerOfTwo.h"
#include "PowerOfTwo.h"

namespace {

/** Exponents (none of the form p - 5 for a float p) where pow's double is
 *  not the nearest one and the floats differ, with the nearest double, from
 *  2^exponent evaluated to 80 significant digits. */
struct NearestDouble {
  double exponent;
  double nearest;
};
constexpr NearestDouble kPowAUnitOff[] = {
    {-0x1.f34c9bcac9835p+1, 0x1.123a010000001p-4}, {0x1.10a0213ef99b4p+1, 0x1.181e01p+2},
    {-0x1.8d4fa495b567bp-1, 0x1.2b00010000001p-1}, {0x1.11b58d76baa69p+2, 0x1.3620010000001p+4},
    {-0x1.2299322a4a0ccp+2, 0x1.5ffe010000001p-5}, {-0x1.887b00b7987b2p+0, 0x1.61d2010000001p-2},
    {0x1.8f6c1b2a8dbdbp+0, 0x1.797a010000001p+1},
};

/** The floats the double nearest 2^exponent can round to, as far as this C
 *  library's pow tells: one, unless pow's double lies within two units of a
 *  point where the rounding to float turns (pow is within one unit of the
 *  exact power, and C libraries differ there); then the two floats on
 *  either side, or the one kPowAUnitOff knows. */
struct ReferenceFloats {
  float below;
  float above;  // the same as below where pow decides
};
ReferenceFloats ReferencePower(double exponent) {
  for (const NearestDouble& known : kPowAUnitOff) {
    if (known.exponent == exponent) {
      const float nearest = static_cast<float>(known.nearest);
      return {nearest, nearest};
    }
  }
  const double library = std::pow(2.0, exponent);
  auto units = [](double x, double toward) {
    return std::nextafter(std::nextafter(x, toward), toward);
  };
  const double inf = std::numeric_limits<double>::infinity();
  return {static_cast<float>(units(library, -inf)), static_cast<float>(units(library, inf))};
}

bool IsOneOf(float x, const ReferenceFloats& reference) {
  return std::memcmp(&x, &reference.below, sizeof x) == 0 ||
         std::memcmp(&x, &reference.above, sizeof x) == 0;
}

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
      const ReferenceFloats expected = ReferencePower(exponent);
      const float single = sampler::PowerOfTwoAsFloat(exponent);
      bool agree = IsOneOf(single, expected);
      // Every form gives the scalar form's bits.
      for (int set = 0; set < runnable.count; ++set) {
        const float lane = vector_forms[static_cast<size_t>(set)][static_cast<size_t>(k)];
        if (std::memcmp(&single, &lane, sizeof lane) != 0) {
          agree = false;
          if (m_mismatches == 0) ADD_FAILURE() << runnable.sets[set]->name << " gives " << lane;
        }
      }
      if (!agree && m_mismatches++ == 0) {
        ADD_FAILURE() << "exponent " << exponent << ": pow gives " << expected.below << " or "
                      << expected.above << ", scalar form " << single;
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
// could round the other way; every form must work those out to the nearest
// double rather than guess.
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

TEST(SamplerPowerOfTwo, NearestDoubleWherePowIsAUnitOff) {
  for (const NearestDouble& known : kPowAUnitOff) {
    SCOPED_TRACE(known.exponent);
    const double nearest = sampler::NearestDoublePowerOfTwo(known.exponent);
    EXPECT_EQ(std::memcmp(&nearest, &known.nearest, sizeof nearest), 0) << nearest;
  }
}

}  // namespace
