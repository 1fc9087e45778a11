// @MODULE_TITLE@: the module's class.
//
// `main` creates one object of this class, `Module`, for every instance the
// host makes. One input, one output; the routine copies the input. Put the
// module's own pins, variables and routines here.
#pragma once

#include "OVModule_base.h"

class Module : public OVModule_base {
 public:
  /** The pins, by index: the order GetPinProperties describes them in. */
  enum Pin : int { kSignalIn = 0, kSignalOut = 1 };

  explicit Module(HostCallback host_callback);

  // Properties.cpp: what the host learns by asking.
  bool GetModuleProperties(ModuleProperties* properties) override;
  bool GetPinProperties(int index, PinProperties* properties) override;

  // Routines.cpp: the routine that renders each span.
  void SubProcess(int bufferOffset, int sampleFrames);

  // Events.cpp: opening, and the reaction to every pin change.
  void Open() override;
  void OnPinStatusChange(OVPin* pin) override;

 private:
  // The host writes its buffers' addresses here before every block.
  float* m_signal_in;   // "Signal In" buffer
  float* m_signal_out;  // "Signal Out" buffer
};
