// Signal to Pulse Train: a pulse one sample long wherever "Signal In" crosses
// or arrives at zero, in one of three modes. While the input does not stream,
// the module asks the host to put it to sleep once a block has been rendered.
#pragma once

#include <cstdint>

#include "OVModule_base.h"
#include "SpanKernels.h"

class Module : public OVModule_base {
 public:
  explicit Module(HostCallback host_callback);
  ~Module() override;

  void OnPinStatusChange(OVPin* pin) override;
  void Open() override;
  bool GetModuleProperties(ModuleProperties* properties) override;
  bool GetPinProperties(int index, PinProperties* properties) override;

  /** The routine while "Signal In" streams; the countdown runs it too. */
  virtual void SubProcess(int bufferOffset, int sampleFrames);

  /** The routine while "Signal In" does not stream: renders like SubProcess,
   *  then asks to sleep once the countdown has run out. */
  void SubProcessStatic(int bufferOffset, int sampleFrames);

 private:
  // The per-sample detectors, one per mode, for the spans SubProcess renders
  // sample by sample: each takes the current input sample, makes it the
  // previous one and returns the output sample.
  float DetectPosPos(float sample);
  float DetectPosOnly(float sample);
  float DetectPosNeg(float sample);

  float* m_input;             // "Signal In" buffer, written by the host before each block
  float m_prev_sample;        // the input sample the last detector call saw
  float* m_output;            // "   Pulse Train Out" buffer, written by the host
  int32_t m_mode;             // "Mode" item index; updates write only its low 16 bits
  int32_t m_sleep_countdown;  // frames still to render before asking to sleep; armed on
                              // every pin change with a non-streaming input
  const pulse_train::SpanKernelSet* m_span_kernels;  // vector kernels the processor runs;
                                                     // null where the build has none
};
