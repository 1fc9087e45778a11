// The span kernels on four lanes of SSE2, the baseline of every x86 build.
#include "SpanKernels.h"

#if defined(PULSE_TRAIN_X86_KERNELS)

#include <emmintrin.h>

namespace pulse_train {

namespace {

constexpr int kLanes = 4;

// Four samples as the rules in CrossingRules.h see one. A comparison is kept
// as its operands and predicate until it is combined, so that `!` costs
// nothing: it picks the complementary cmpps predicate, which for a NaN is the
// unordered one ("not greater" holds for a NaN where "less or equal" does not).
struct Lanes {
  __m128 v;
};

enum class Predicate { kLess, kNotLess, kGreater, kNotGreater, kGreaterEqual, kNotGreaterEqual };

constexpr Predicate Complement(Predicate p) {
  switch (p) {
    case Predicate::kLess: return Predicate::kNotLess;
    case Predicate::kNotLess: return Predicate::kLess;
    case Predicate::kGreater: return Predicate::kNotGreater;
    case Predicate::kNotGreater: return Predicate::kGreater;
    case Predicate::kGreaterEqual: return Predicate::kNotGreaterEqual;
    default: return Predicate::kGreaterEqual;
  }
}

template <Predicate P>
struct LaneComparison {
  __m128 a, b;
};

/** A lane mask: all ones where the condition holds. */
struct LaneMask {
  __m128 bits;
};

template <Predicate P>
inline __m128 Bits(LaneComparison<P> c) {
  if constexpr (P == Predicate::kLess) return _mm_cmplt_ps(c.a, c.b);
  if constexpr (P == Predicate::kNotLess) return _mm_cmpnlt_ps(c.a, c.b);
  if constexpr (P == Predicate::kGreater) return _mm_cmpgt_ps(c.a, c.b);
  if constexpr (P == Predicate::kNotGreater) return _mm_cmpngt_ps(c.a, c.b);
  if constexpr (P == Predicate::kGreaterEqual) return _mm_cmpge_ps(c.a, c.b);
  if constexpr (P == Predicate::kNotGreaterEqual) return _mm_cmpnge_ps(c.a, c.b);
}
inline __m128 Bits(LaneMask m) { return m.bits; }

template <Predicate P>
inline LaneComparison<Complement(P)> operator!(LaneComparison<P> c) {
  return {c.a, c.b};
}
inline LaneComparison<Predicate::kLess> operator<(Lanes a, float b) {
  return {a.v, _mm_set1_ps(b)};
}
inline LaneComparison<Predicate::kGreater> operator>(Lanes a, float b) {
  return {a.v, _mm_set1_ps(b)};
}
inline LaneComparison<Predicate::kGreaterEqual> operator>=(Lanes a, float b) {
  return {a.v, _mm_set1_ps(b)};
}
/** One mulps: a single-precision rounding with gradual underflow under the
 *  IEEE default environment, as `float` operands multiply. */
inline Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Lanes Magnitude(Lanes s) {
  return {_mm_and_ps(s.v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)))};
}
template <class A, class B>
inline LaneMask Both(A a, B b) {
  return {_mm_and_ps(Bits(a), Bits(b))};
}
template <class A, class B>
inline LaneMask Either(A a, B b) {
  return {_mm_or_ps(Bits(a), Bits(b))};
}

/** The rules in CrossingRules.h on four lanes. */
template <DetectorMode Mode>
inline __m128 LaneOutcome(__m128 prev_samples, __m128 cur_samples) {
  const Lanes prev{prev_samples};
  const Lanes cur{cur_samples};
  const __m128 pulse = _mm_set1_ps(kPulse);
  if (Mode == kPosPos) return _mm_and_ps(Bits(PosPosFires(prev, cur)), pulse);
  if (Mode == kPosOnly) return _mm_and_ps(Bits(FromBelowFires(prev, cur)), pulse);
  // FromBelowFires and FromAboveFires share their crossing: taken once.
  const __m128 negative_pulse = _mm_set1_ps(kNegativePulse);
  const __m128 signed_pulse = _mm_or_ps(_mm_and_ps(Bits(IsBelowOrNaN(prev)), pulse),
                                        _mm_and_ps(Bits(IsAbove(prev)), negative_pulse));
  return _mm_and_ps(Bits(Crosses(prev, cur)), signed_pulse);
}

template <DetectorMode Mode>
void Sse2Span(const float* input, float* output, int frames, float* prev_sample) {
  // Lane 0 of `carry` holds the sample before the next vector. It comes from
  // the previous vector's register, never from input[i - 1]: in place, that
  // memory already holds output.
  __m128 carry = _mm_load_ss(prev_sample);
  int i = 0;
  for (; i + kLanes <= frames; i += kLanes) {
    const __m128 cur = _mm_loadu_ps(input + i);
    const __m128 rotated = _mm_shuffle_ps(cur, cur, _MM_SHUFFLE(2, 1, 0, 3));  // c3 c0 c1 c2
    const __m128 prev = _mm_move_ss(rotated, carry);                           // p  c0 c1 c2
    carry = rotated;
    _mm_storeu_ps(output + i, LaneOutcome<Mode>(prev, cur));
  }
  _mm_store_ss(prev_sample, carry);
  RenderSamples<Mode>(input, output, i, frames, prev_sample);
}

}  // namespace

extern const SpanKernelSet kSse2SpanKernels = {
    "sse2", kLanes, {&Sse2Span<kPosPos>, &Sse2Span<kPosOnly>, &Sse2Span<kPosNeg>}};

}  // namespace pulse_train

#endif
