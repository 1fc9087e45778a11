/*
 * Turns raw fuzzer bytes into integers, sample rates, statuses and time offsets. The wider reads
 * are built on Byte(), which alone moves the read position, so its behaviour at the end of the
 * data holds for them too. The choosers spend one byte on picking a range and then, for the rarer
 * ranges, draw further bytes for the value.
 */
#include "FuzzInput.h"

#include <cstring>
#include <limits>

namespace ovfuzz {

namespace {

// Copies the bit pattern instead of converting the number: 0x1A800000 becomes 2^-74, not
// 444596224.
float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// The position stops at m_size, so once Exhausted() is true it stays true.
uint8_t FuzzInput::Byte() { return m_position < m_size ? m_data[m_position++] : 0; }

uint16_t FuzzInput::U16() {
  // Read in its own statement because the operands of | have no fixed order. The first byte is the
  // low one: 0x34 then 0x12 gives 0x1234.
  const uint16_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

uint32_t FuzzInput::U32() {
  const uint32_t low = U16();
  return low | (static_cast<uint32_t>(U16()) << 16);
}

float SpecialFloat(uint32_t choice) {
  static const float kSpecials[] = {0.0f,
                                    -0.0f,
                                    1.0f,
                                    -1.0f,
                                    0.5f,
                                    2.0f,
                                    1e-3f,
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN(),
                                    FromBits(0xFFC00001u),
                                    FromBits(0x7F800001u),
                                    std::numeric_limits<float>::denorm_min(),
                                    -std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    FromBits(0x1A000000u) /* 2^-75 */,
                                    FromBits(0x9A000000u) /* -2^-75 */,
                                    FromBits(0x1A800000u) /* 2^-74 */,
                                    1e30f,
                                    -1e30f,
                                    44100.0f,
                                    48000.0f,
                                    96000.0f,
                                    5000.0f,
                                    10000.0f,
                                    5e7f,
                                    1.0e9f,
                                    107374182.0f,
                                    2147483648.0f,
                                    -44100.0f,
                                    0.6f,
                                    0.4f,
                                    0.5006f,
                                    0.501f};
  constexpr uint32_t kCount = sizeof kSpecials / sizeof kSpecials[0];
  // Any choice is valid because it wraps over the 36 entries: 22 and 58 both pick 44100.
  return kSpecials[choice % kCount];
}

float FuzzInput::SampleRate() {
  const uint8_t how = Byte();
  // 200 of the 256 byte values pick from the table; the other 56 consume four more bytes.
  if (how < 200) return SpecialFloat(how);
  return FromBits(U32());
}

int32_t FuzzInput::Status() {
  const uint8_t how = Byte();
  if (how < 240) return how % 3;
  static const int32_t kOthers[] = {3, -1, 255, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()};
  // Here how is 240 to 249, so each of the five values is picked by two bytes.
  if (how < 250) return kOthers[how % 5];
  return static_cast<int32_t>(U32());
}

uint32_t FuzzInput::TimeAhead() {
  const uint8_t how = Byte();
  // One byte gives an offset of at most 255, and the next range one of at most 65535.
  if (how < 160) return Byte();
  if (how < 250) return U16();
  return U32() & 0x7FFFFFFFu;  // further would be behind the clock on a wrapping clock
}

}  // namespace ovfuzz
