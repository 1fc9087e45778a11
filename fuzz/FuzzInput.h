// The fuzzer's bytes read as the choices of a host session. Reading past the
// end yields zeros, so every input is a complete session.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovfuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Exhausted() const { return m_position >= m_size; }
  uint8_t Byte();
  uint16_t U16();
  uint32_t U32();
  /** A value in [0, count); count must be above 0. */
  uint32_t Below(uint32_t count) { return U32() % count; }

  /** Mostly values a host really sends, now and then any bit pattern. */
  float SampleRate();
  /** A status: the three the protocol names, or any other integer. */
  int32_t Status();
  /** A time offset from the clock: mostly near, sometimes up to 2^31 - 1. */
  uint32_t TimeAhead();

 private:
  const uint8_t* m_data;  // the fuzzer's input, not owned
  size_t m_size;          // bytes in m_data
  size_t m_position = 0;  // next byte to read
};

/** Float values that take the arithmetic's rare paths. */
float SpecialFloat(uint32_t choice);

/** Small fast generator for filling buffers from a seed the input chose. */
class BitStream {
 public:
  explicit BitStream(uint32_t seed) : m_state(seed != 0 ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }

 private:
  uint32_t m_state;  // xorshift state, never 0
};

}  // namespace ovfuzz
