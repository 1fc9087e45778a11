// Wave Folder, chapter 1: the module's class.
//
// A library holds one module class, named `Module` and derived from
// OVModule_base: the framework's `main` creates one object of it for every
// instance the host makes. The class says what the module shows the host
// (its properties and pins), what it does when a pin changes, and which
// routine renders its sound.
//
// Wave Folder drives "Signal In" by "Drive" and keeps the result within
// -1 .. 1 at "Signal Out": "Fold" reflects every level beyond the range back
// into it, "Wrap" lets it re-enter from the other side. A drive of 0 mutes
// the output.
#pragma once

#include <cstdint>

#include "OVModule_base.h"

class Module : public OVModule_base {
 public:
  /** The pins, by index: the order GetPinProperties describes them in. */
  enum Pin : int { kSignalIn = 0, kDrive = 1, kShape = 2, kSignalOut = 3 };
  /** The items of "Shape", by value. */
  enum Shape : int32_t { kFold = 0, kWrap = 1 };

  explicit Module(HostCallback host_callback);

  // Chapter 2 (Properties.cpp): what the host learns by asking.
  bool GetModuleProperties(ModuleProperties* properties) override;
  bool GetPinProperties(int index, PinProperties* properties) override;

  // Chapter 3 (Routines.cpp): the routines, one of which renders each span.
  /** "Fold": the driven input, reflected at -1 and 1. */
  void SubProcessFold(int bufferOffset, int sampleFrames);
  /** "Wrap": the driven input, wrapped from 1 round to -1. */
  void SubProcessWrap(int bufferOffset, int sampleFrames);
  /** A drive of 0: silence, without reading the input. */
  void SubProcessSilent(int bufferOffset, int sampleFrames);

  // Chapter 4 (Events.cpp): opening, and the reaction to every pin change.
  void Open() override;
  void OnPinStatusChange(OVPin* pin) override;

 private:
  // The pins' variables. The host writes the audio buffers' addresses into
  // the two pointers before every block; the framework stores each update of
  // "Drive" and "Shape" here, between two spans, never while a routine runs.
  float* m_signal_in;   // "Signal In" buffer
  float m_drive;        // "Drive": the factor on the input, as the host sent it
  int32_t m_shape;      // "Shape" item; an update writes its low 16 bits
  float* m_signal_out;  // "Signal Out" buffer
};
