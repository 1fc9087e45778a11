// The playback rate 2^(p - 5) as the float nearest the library's pow, without
// calling pow on almost every pitch change.
//
// A table of 2^(j/64) and a short polynomial give 2 to a power within a few
// units in the last place of a double. Rounded to float, that agrees with the
// float of the library's pow (itself within one unit of the exact power)
// unless the power lies within that error of a point halfway between two
// floats; those rare values, and exponents whose float would not be normal,
// are handed to pow itself. So the result is always the float of pow's.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sampler {

namespace power_of_two {

// 2^(j/64) for j = 0..63, each the double nearest the exact value.
constexpr double kTable[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0,
    0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0,
    0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0,
    0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0,
    0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0,
    0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0,
    0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0,
    0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0,
    0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0,
    0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0,
    0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0,
    0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0,
    0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0,
    0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0,
    0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

// ln2^i / i!, the Taylor coefficients of 2^t = e^(t ln2), i = 1..5; with
// |t| <= 1/128 the terms left out stay below 2^-54.
constexpr double kC1 = 0x1.62e42fefa39efp-1;
constexpr double kC2 = 0x1.ebfbdff82c58fp-3;
constexpr double kC3 = 0x1.c6b08d704a0c0p-5;
constexpr double kC4 = 0x1.3b2ab6fba4e77p-7;
constexpr double kC5 = 0x1.5d87fe78a6731p-10;

// Halfway points closer than this, relative to the power, go to pow: far
// beyond the approximation's error (about 2^-51) plus pow's (2^-52).
constexpr double kAmbiguity = 0x1p-46;

}  // namespace power_of_two

/** (float)std::pow(2.0, exponent), bit for bit. */
inline float PowerOfTwoAsFloat(double exponent) {
  using namespace power_of_two;
  // Normal float results only; also false for NaN.
  if (!(exponent > -125.0 && exponent < 127.0)) {
    return static_cast<float>(std::pow(2.0, exponent));
  }
  // exponent = n + j/64 + t: adding 1.5 * 2^52 rounds 64 * exponent (exact)
  // to the nearest integer m, and t is then exact with |t| <= 1/128.
  const double shifted = exponent * 64.0 + 0x1.8p52;
  const double m = shifted - 0x1.8p52;
  const double t = exponent - m * (1.0 / 64.0);
  const int32_t steps = static_cast<int32_t>(m);
  const int32_t j = steps & 63;
  const int32_t n = (steps - j) / 64;  // exact: a shift
  const double polynomial = 1.0 + t * (kC1 + t * (kC2 + t * (kC3 + t * (kC4 + t * kC5))));
  const uint64_t scale_bits = static_cast<uint64_t>(n + 1023) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  const double power = kTable[j] * polynomial * scale;

  const float rounded = static_cast<float>(power);
  uint32_t bits;
  std::memcpy(&bits, &rounded, sizeof bits);
  // Half a unit of the float's last place, from its exponent field. At a
  // power of two the halfway point below is nearer; those go to pow too.
  const uint64_t half_unit_bits = static_cast<uint64_t>(((bits >> 23) & 0xFF) - 127 - 24 + 1023)
                                  << 52;
  double half_unit;
  std::memcpy(&half_unit, &half_unit_bits, sizeof half_unit);
  const double from_halfway = half_unit - std::fabs(power - static_cast<double>(rounded));
  if ((bits & 0x7FFFFF) == 0 || from_halfway < kAmbiguity * power) {
    return static_cast<float>(std::pow(2.0, exponent));
  }
  return rounded;
}

}  // namespace sampler
