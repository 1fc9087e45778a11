// SubProcess and the three per-sample crossing detectors.
#include <cstdint>

#include "CrossingRules.h"
#include "Module.h"

namespace {

/** The vector kernels read a whole vector of input before writing its output,
 *  which equals sample-by-sample order when input and output are one buffer or
 *  apart, but not when they overlap at an offset. */
bool SameOrApart(const float* input, const float* output, int frames) {
  const uintptr_t in = reinterpret_cast<uintptr_t>(input);
  const uintptr_t out = reinterpret_cast<uintptr_t>(output);
  const uintptr_t bytes = static_cast<uintptr_t>(frames) * sizeof(float);
  return in == out || in + bytes <= out || out + bytes <= in;
}

}  // namespace

/** Renders one span. The mode is read once: 0, 1 and 2 select a detector, any
 *  other value leaves the output span and the previous sample as they were. */
void Module::SubProcess(int bufferOffset, int sampleFrames) {
  const uint32_t mode = static_cast<uint32_t>(m_mode);  // 0 .. 65535: updates write 16 bits
  if (mode >= static_cast<uint32_t>(pulse_train::kDetectorModeCount)) return;
  if (sampleFrames <= 0) return;
  const float* input = m_input + bufferOffset;
  float* output = m_output + bufferOffset;

  if (m_span_kernels != nullptr && sampleFrames >= m_span_kernels->vector_frames &&
      SameOrApart(input, output, sampleFrames)) {
    m_span_kernels->by_mode[mode](input, output, sampleFrames, &m_prev_sample);
    return;
  }
  // Short spans, overlapping buffers and builds without vector kernels.
  switch (mode) {
    case pulse_train::kPosPos:
      for (int i = 0; i < sampleFrames; ++i) output[i] = DetectPosPos(input[i]);
      break;
    case pulse_train::kPosOnly:
      for (int i = 0; i < sampleFrames; ++i) output[i] = DetectPosOnly(input[i]);
      break;
    default:
      for (int i = 0; i < sampleFrames; ++i) output[i] = DetectPosNeg(input[i]);
      break;
  }
}

float Module::DetectPosPos(float sample) {
  const float prev = m_prev_sample;
  m_prev_sample = sample;
  return pulse_train::PosPosOutcome(prev, sample);
}

float Module::DetectPosOnly(float sample) {
  const float prev = m_prev_sample;
  m_prev_sample = sample;
  return pulse_train::PosOnlyOutcome(prev, sample);
}

float Module::DetectPosNeg(float sample) {
  const float prev = m_prev_sample;
  m_prev_sample = sample;
  return pulse_train::PosNegOutcome(prev, sample);
}
