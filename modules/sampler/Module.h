// Sampler: records "Input" into a ring buffer while "Record" is above zero and
// plays the recording at "Output" after a rising "Gate".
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

  /** The per-frame record and playback engine. */
  virtual void SubProcess(int bufferOffset, int sampleFrames);

 private:
  float* m_input;           // "Input" buffer (pin 0)
  float* m_pitch;           // "Pitch" buffer (pin 1)
  float* m_gate;            // "Gate" buffer (pin 2)
  float* m_record_in;       // "Record" buffer (pin 3)
  float* m_output;          // "Output" buffer (pin 7)
  float m_max_sample_ms;    // "Max Sample ms" (pin 8)
  int32_t m_loop;           // "Loop": 0 Off, 1 On
  int32_t m_direction;      // "Direction": 0 Foreward, 1 Reverse
  int32_t m_monitor;        // "Monitor": 0 Off, 1 On
};
