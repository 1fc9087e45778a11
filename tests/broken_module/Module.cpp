#include "Module.h"

#include <cmath>
#include <cstdlib>

Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback), m_input(nullptr), m_output(nullptr), m_gain(0) {}

void Module::Open() {
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->name = "Broken Gain";
  properties->id = "ov_sdk broken test module";
  properties->about = "Breaks the audio path's rules on purpose.";
  properties->flags = kFlagsUsed;
  return true;
}

bool Module::GetPinProperties(int index, PinProperties* properties) {
  switch (index) {
    case 0:
      properties->name = "In";
      properties->variable = &m_input;
      properties->direction = kPinIn;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    case 1:
      properties->name = "Gain";
      properties->variable = &m_gain;
      properties->direction = kPinIn;
      properties->datatype = kPinEnum;
      properties->defaultValue = "0";
      properties->datatypeExtra = "Half,Full";
      return true;
    case 2:
      properties->name = "Out";
      properties->variable = &m_output;
      properties->direction = kPinOut;
      properties->datatype = kPinAudio;
      return true;
    default:
      return false;
  }
}

void Module::SubProcess(int bufferOffset, int sampleFrames) {
  // Fault: a heap block per span.
  float* scaled = new float[static_cast<size_t>(sampleFrames)];
  const float gain = (m_gain & 0xFFFF) == 1 ? 1.0f : 0.5f;
  for (int i = 0; i < sampleFrames; ++i) {
    // Fault: a NaN input takes the host down with it.
    if (std::isnan(m_input[bufferOffset + i])) std::abort();
    // Fault: an infinite input writes through a null pointer (a segmentation
    // fault; on Windows an access violation, an exception rather than an
    // abort). Only reached where no NaN came first, as in a render of
    // infinities; validate's special inputs start with NaN.
    if (std::isinf(m_input[bufferOffset + i])) {
      float* volatile nowhere = nullptr;  // volatile: a store the compiler cannot drop
      *nowhere = m_input[bufferOffset + i];
    }
    scaled[i] = m_input[bufferOffset + i] * gain;
  }
  // Fault: the span's first frame is marked, so the output follows the cuts.
  m_output[bufferOffset] = 1.0f;
  // Fault: the last frame of a span longer than one is never written.
  for (int i = 1; i < sampleFrames - 1; ++i) m_output[bufferOffset + i] = scaled[i];
  delete[] scaled;
}
