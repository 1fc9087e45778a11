// 2 to a power as the double nearest the exact value, from basic
// arithmetic alone, for the playback rate's doubtful cases.
//
// PowerOfTwoAsFloat (PowerOfTwo.h) rounds a quick approximation to float
// and needs more only where the approximation lies so close to halfway
// between two floats that its error could decide the rounding (about one
// power in 130,000), and for exponents whose float is not normal. There the
// power is worked out here to about 82 bits and rounded once to the nearest
// double, as a correctly rounded pow gives it; the float of that double is
// the rate. Nothing here comes from the C library, so every processor and C
// library gives the same bits.
#pragma once

namespace sampler {

/** The double nearest 2^exponent, for -151 < exponent < 129. */
double NearestDoublePowerOfTwo(double exponent);

}  // namespace sampler
