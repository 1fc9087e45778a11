// A module made for the framework's tests. It declares one pin of every
// storage rule and tells the test host, through its own request codes, every
// routine call, notification and data event, so a test sees the framework's
// order of work through the real protocol.
#pragma once

#include "OVModule_base.h"
#include "TestModuleProtocol.h"

class Module : public OVModule_base {
 public:
  explicit Module(HostCallback host_callback);

  void OnPinStatusChange(OVPin* pin) override;
  void Open() override;
  bool GetModuleProperties(ModuleProperties* properties) override;
  bool GetPinProperties(int index, PinProperties* properties) override;
  void OnDataEvent(int time_stamp, int data, int16_t value) override;

  void RoutineA(int bufferOffset, int sampleFrames);
  void RoutineB(int bufferOffset, int sampleFrames);

 private:
  float* m_audio_in;        // "Audio In"
  float* m_audio_out;       // "Audio Out": the routine copies the input here
  uint32_t m_bool_word;     // "Bool" is its first byte; the rest shows what a store touched
  float m_float;            // "Float"
  int32_t m_host_managed;   // "Host": never written by the framework
  int32_t m_no_storage;     // "Odd": never written by the framework
  uint32_t m_enum_word;     // "Enum": updates write its low 16 bits
};
