/*
 * Scales a block of audio by a gain: GetPinProperties hands out the addresses of the three
 * members, Open picks SubProcess as the routine, and SubProcess reads its buffers and gain through
 * those members.
 */
#include "Module.h"

Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback), m_input(nullptr), m_output(nullptr), m_gain(1.0f) {}

void Module::Open() {
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
}

void Module::SubProcess(int bufferOffset, int sampleFrames) {
  // The gain is constant within one call, so an update stamped 5 in a 16-frame block needs a
  // second call with offset 5 and 11 frames.
  const float* in = m_input + bufferOffset;
  float* out = m_output + bufferOffset;
  for (int i = 0; i < sampleFrames; ++i) out[i] = in[i] * m_gain;
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->name = "Smoke Gain";
  properties->id = "sdk smoke gain";
  properties->about = "Scales its input.";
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
      properties->name = "Out";
      properties->variable = &m_output;
      properties->direction = kPinOut;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    case 2:
      properties->name = "Gain";
      properties->variable = &m_gain;
      properties->direction = kPinIn;
      properties->datatype = kPinFloat;
      // Matches the constructor's 1.0f, which is unity gain.
      properties->defaultValue = "1";
      return true;
    // Index 3 is the first refused, with the properties left untouched.
    default:
      return false;
  }
}
