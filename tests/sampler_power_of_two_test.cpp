// The playback rate's power of two, taken from a table rather than from pow
// on nearly every pitch change, is the float of pow's result, bit for bit.
// Checked on the inline arithmetic the engine is built from, across every
// exponent a float pitch can give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "PowerOfTwo.h"

namespace {

/** Mismatches over the float pitches p with bit patterns first, first +
 *  step, ... up to last, for the exponent p - 5 the engine takes. */
uint64_t Mismatches(uint32_t first, uint32_t last, uint32_t step) {
  uint64_t mismatches = 0;
  for (uint64_t pattern = first; pattern <= last; pattern += step) {
    const uint32_t bits = static_cast<uint32_t>(pattern);
    float p;
    std::memcpy(&p, &bits, sizeof p);
    const double exponent = static_cast<double>(p) - 5.0;
    const float expected = static_cast<float>(std::pow(2.0, exponent));
    const float actual = sampler::PowerOfTwoAsFloat(exponent);
    if (std::memcmp(&expected, &actual, sizeof p) != 0 && mismatches++ == 0) {
      ADD_FAILURE() << "p = " << p << " (bits 0x" << std::hex << bits << ")";
    }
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
    const float expected = static_cast<float>(std::pow(2.0, exponent));
    const float actual = sampler::PowerOfTwoAsFloat(exponent);
    EXPECT_EQ(std::memcmp(&expected, &actual, sizeof actual), 0) << actual;
  }
  EXPECT_EQ(sampler::PowerOfTwoAsFloat(std::numeric_limits<double>::infinity()),
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(sampler::PowerOfTwoAsFloat(-std::numeric_limits<double>::infinity()), 0.0f);
}

}  // namespace
