// Signal to Pulse Train: a pulse one sample long wherever "Signal In" crosses
// or arrives at zero, in one of three modes.
#pragma once

#include "OVModule_base.h"

class Module : public OVModule_base {
 public:
  explicit Module(HostCallback host_callback);
  ~Module() override;

  void OnPinStatusChange(OVPin* pin) override;
  void Open() override;
  bool GetModuleProperties(ModuleProperties* properties) override;
  bool GetPinProperties(int index, PinProperties* properties) override;

  /** The routine while "Signal In" streams. */
  virtual void SubProcess(int bufferOffset, int sampleFrames);

 private:
  float* m_input;         // "Signal In" buffer, written by the host
  float m_prev_sample;    // the input sample the last detector call saw
  float* m_output;        // "   Pulse Train Out" buffer, written by the host
  int32_t m_mode;         // "Mode" item index; updates write its low 16 bits
};
