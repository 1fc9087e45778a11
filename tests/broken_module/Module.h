// A module that breaks the rules of the audio path on purpose, so the
// validator's tests can see it caught: it allocates while processing, marks
// the first frame of every span (its output depends on how the host cuts
// blocks), leaves the last frame of every longer span unwritten, and ends the
// process when an input sample is NaN. Everything else about it is in order.
#pragma once

#include "OVModule_base.h"

class Module : public OVModule_base {
 public:
  explicit Module(HostCallback host_callback);

  void Open() override;
  bool GetModuleProperties(ModuleProperties* properties) override;
  bool GetPinProperties(int index, PinProperties* properties) override;

  void SubProcess(int bufferOffset, int sampleFrames);

 private:
  float* m_input;   // "In"
  float* m_output;  // "Out"
  int32_t m_gain;   // "Gain": 0 Half, 1 Full
};
