// The playback rate's power of two, taken from a table rather than from pow
// on nearly every pitch change, is the float of pow's result, bit for bit.
// Checked on the inline arithmetic the engine is built from, across every
// exponent a float pitch can give.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "PowerOfTwo.h"

namespace {

/** Whether both forms, one at a time and two at a time, give `expected`
 *  for `exponent`; the second lane of the pair holds `other`, whose result
 *  must be its own. */
bool BothFormsAgree(double exponent, double other) {
  const float expected = static_cast<float>(std::pow(2.0, exponent));
  const float expected_other = static_cast<float>(std::pow(2.0, other));
  const float single = sampler::PowerOfTwoAsFloat(exponent);
  float pair[2];
  sampler::PowersOfTwoAsFloat(_mm_setr_pd(exponent, other), pair);
  return std::memcmp(&expected, &single, sizeof single) == 0 &&
         std::memcmp(&expected, &pair[0], sizeof single) == 0 &&
         std::memcmp(&expected_other, &pair[1], sizeof single) == 0;
}

/** Mismatches over the float pitches p with bit patterns first, first +
 *  step, ... up to last, for the exponent p - 5 the engine takes (the pair's
 *  second lane takes the pitch before). */
uint64_t Mismatches(uint32_t first, uint32_t last, uint32_t step) {
  uint64_t mismatches = 0;
  double before = 0.0;
  for (uint64_t pattern = first; pattern <= last; pattern += step) {
    const uint32_t bits = static_cast<uint32_t>(pattern);
    float p;
    std::memcpy(&p, &bits, sizeof p);
    const double exponent = static_cast<double>(p) - 5.0;
    if (!BothFormsAgree(exponent, before) && mismatches++ == 0) {
      ADD_FAILURE() << "p = " << p << " (bits 0x" << std::hex << bits << ")";
    }
    before = exponent;
  }
  return mismatches;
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
  for (double exponent : {0.0, 1.0, -5.0, -1.0, 3.0, 126.5, 126.9999, 127.0, 128.0, 200.0, -124.9,
                          -125.0, -126.0, -149.0, -150.0, -1000.0}) {
    SCOPED_TRACE(exponent);
    EXPECT_TRUE(BothFormsAgree(exponent, 0.25));
    EXPECT_TRUE(BothFormsAgree(0.25, exponent));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(BothFormsAgree(std::numeric_limits<double>::infinity(), nan));
  EXPECT_TRUE(BothFormsAgree(-std::numeric_limits<double>::infinity(), 1.5));
  EXPECT_EQ(sampler::PowerOfTwoAsFloat(std::numeric_limits<double>::infinity()),
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(sampler::PowerOfTwoAsFloat(-std::numeric_limits<double>::infinity()), 0.0f);
}

// Powers that lie next to a point halfway between two floats are where the
// table's few units of error could round the other way; both forms must hand
// those to pow rather than guess.
TEST(SamplerPowerOfTwo, PowersNextToAHalfwayPointBetweenFloats) {
  int in_doubt = 0;
  for (uint32_t k = 0; k < 20000; ++k) {
    // A float between 1/32 and 32, and the point halfway to the next float.
    const float below = std::ldexp(1.0f + static_cast<float>(k) * 0x1p-15f, static_cast<int>(k % 11) - 5);
    const double halfway =
        (static_cast<double>(below) + static_cast<double>(std::nextafter(below, 2.0f * below))) / 2.0;
    const double exponent = std::log2(halfway);
    SCOPED_TRACE(exponent);
    ASSERT_TRUE(BothFormsAgree(exponent, std::nextafter(exponent, 0.0)));
    const double power = std::pow(2.0, exponent);
    in_doubt += std::fabs(power - halfway) < 0x1p-40 * halfway;
  }
  EXPECT_GT(in_doubt, 10000);  // the cases really lie next to halfway points
}

}  // namespace
