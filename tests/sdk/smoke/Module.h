// A gain: "Out" is "In" times "Gain", with "Gain" applied at the sample its
// update is stamped with.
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
  float* m_input;   // "In" buffer, written by the host before each block
  float* m_output;  // "Out" buffer, written by the host before each block
  float m_gain;     // "Gain"
};
