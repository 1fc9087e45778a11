// A module library that attacks its host in one way, chosen when it is built
// (OV_HOSTILE_FAULT, one of OV_HOSTILE_FAULTS in its CMakeLists.txt): it ends the
// process, faults, spins or asks for more memory than a host should give, in
// main, in a constructor run as the library loads, or in Process; or its main
// hands back a record that is no record; or it is ten times slower on
// denormal input, which validate must catch however busy the machine is; or
// it processes its first 64 blocks and spins in the next, past what a host
// that tries a library on a few blocks sees. The host's tests build one library
// per fault and expect each to fail with its name and the call it was in.
// Apart from its fault it is a one-pin-in, one-pin-out gain of one.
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
};
