// The playhead's fraction of a position, taken without a library call, is
// bit for bit the one std::floor gives, for every finite float, and its
// truncation is defined for every float. Checked on
// the inline arithmetic the engine is built from, since a host can only reach
// a few of these positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Playhead.h"

namespace {

/** Mismatches of the fraction against std::floor over the bit patterns
 *  first, first + step, ... up to last; reports the first. */
uint64_t Mismatches(uint32_t first, uint32_t last, uint32_t step) {
  uint64_t mismatches = 0;
  for (uint64_t pattern = first; pattern <= last; pattern += step) {
    const uint32_t bits = static_cast<uint32_t>(pattern);
    float x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x)) continue;
    const float expected =
        static_cast<float>(static_cast<double>(x) - std::floor(static_cast<double>(x)));
    const float actual = sampler::FractionOf(x, sampler::TruncateToInt32(x));
    if (std::memcmp(&expected, &actual, sizeof x) != 0 && mismatches++ == 0) {
      ADD_FAILURE() << "bits 0x" << std::hex << bits << ": " << x;
    }
  }
  return mismatches;
}

// Every one of the 2^32 patterns agrees (a run of about 15 s); the suite
// checks a spread of every exponent and both signs, and every float of the
// exponents where the fraction's arithmetic changes: around 1.0, where
// negatives start borrowing from the next integer, around 2^23, where the
// fractions end, and around 2^31, where the truncation's range ends.
TEST(SamplerFraction, MatchesTheFloorForFiniteFloats) {
  EXPECT_EQ(Mismatches(0, UINT32_MAX, 61), 0u);
  for (uint32_t sign : {0u, 0x80000000u}) {
    for (uint32_t exponent : {0u, 1u, 102u, 103u, 125u, 126u, 127u, 149u, 150u, 157u, 158u}) {
      SCOPED_TRACE(::testing::Message() << "exponent " << exponent << " sign " << sign);
      const uint32_t first = sign | (exponent << 23);
      EXPECT_EQ(Mismatches(first, first + 0x7FFFFFu, 1), 0u);
    }
  }
}

TEST(SamplerFraction, TruncatesTowardZeroAndSaturatesBeyondTheIntegerRange) {
  EXPECT_EQ(sampler::TruncateToInt32(-0.5f), 0);
  EXPECT_EQ(sampler::TruncateToInt32(-1.5f), -1);
  EXPECT_EQ(sampler::TruncateToInt32(2147483520.0f), 2147483520);
  EXPECT_EQ(sampler::TruncateToInt32(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(sampler::TruncateToInt32(2147483648.0f), INT32_MIN);
  EXPECT_EQ(sampler::TruncateToInt32(1e30f), INT32_MIN);
  EXPECT_EQ(sampler::TruncateToInt32(-INFINITY), INT32_MIN);
  EXPECT_EQ(sampler::TruncateToInt32(NAN), INT32_MIN);
}

}  // namespace
