// The crossing rules of "Signal to Pulse Train" written out line by line, one
// sample at a time, as the tests' independent account of what the module
// must output bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

namespace pulse_train_reference {

constexpr uint32_t kPulseBits = 0x3F804817u;          // +H, the float nearest 1.0022
constexpr uint32_t kNegativePulseBits = 0xBF804817u;  // -H
constexpr uint32_t kNoPulseBits = 0x00000000u;        // +0.0, never -0.0

inline float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

/** The output for `cur` after `prev` in mode 0 ("Pos|Pos"), 1 ("Pos Only") or
 *  2 ("Pos|Neg"). */
inline float Outcome(int mode, float prev, float cur) {
  const float H = FromBits(kPulseBits);
  const float p = prev * cur;  // float times float: rounded once to single precision
  const bool cur_is_zero_or_nan = !(cur < 0.0f) && !(cur > 0.0f);
  const bool p_is_negative = -p > 0.0f;
  switch (mode) {
    case 0:
      if (cur_is_zero_or_nan && (prev < 0.0f || prev > 0.0f)) return H;
      if (p_is_negative) return H;
      return 0.0f;
    case 1:
      if (cur_is_zero_or_nan && !(prev >= 0.0f)) return H;
      if (p_is_negative && !(prev >= 0.0f)) return H;
      return 0.0f;
    default:
      if (cur_is_zero_or_nan && !(prev >= 0.0f)) return H;
      if (cur_is_zero_or_nan && prev > 0.0f) return -H;
      if (p_is_negative && !(prev >= 0.0f)) return H;
      if (p_is_negative && prev > 0.0f) return -H;
      return 0.0f;
  }
}

/** Renders `frames` samples in one memory the way the module does: each
 *  input sample is read before the output sample of its index is written, so
 *  input and output may be one buffer or overlap in any way. */
inline void Render(int mode, const float* input, float* output, int frames, float* prev) {
  for (int i = 0; i < frames; ++i) {
    const float cur = input[i];
    output[i] = Outcome(mode, *prev, cur);
    *prev = cur;
  }
}

}  // namespace pulse_train_reference
