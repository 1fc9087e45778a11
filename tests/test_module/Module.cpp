/*
 * Reports to the host what the framework asks of this module: routine calls, pin notifications and
 * data events each become a request carrying their numbers. Open installs the first routine, and
 * data events then act as commands that switch routines, transmit a pin status or present an event
 * at the wrong time. The pin table points at members preset to patterns, which reveal the bytes a
 * store has changed.
 */
#include "Module.h"

#include <cstring>

#include "FloatingPointEnvironment.h"

namespace {

// Going through uintptr_t zero-extends the value where pointers are 64 bits wide. The result
// carries a number and must not be dereferenced.
void* AsPointer(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace

// The presets expose stores that are too wide: writing 2 to the low 16 bits of the enum word gives
// 0x12340002, and any change to the 0x1234 half means more was written.
Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback),
      m_audio_in(nullptr),
      m_audio_out(nullptr),
      m_bool_word(0xAAAAAA00u),
      m_float(0.0f),
      m_host_managed(0x5A5A5A5A),
      m_no_storage(0x3C3C3C3C),
      m_enum_word(0x12340000u) {}

void Module::Open() {
  SetSubProcess(&Module::RoutineA);
  OVModule_base::Open();
}

void Module::OnPinStatusChange(OVPin* pin) {
  uint32_t raw = 0;
  // Four bytes are read whatever the pin's type, so every pin variable must be at least that
  // large. For an audio pin they are the first four bytes of the buffer pointer.
  if (pin->m_variable != nullptr) std::memcpy(&raw, pin->m_variable, sizeof raw);
  CallHost(kTestPinChange, pin->m_index, pin->m_status, AsPointer(raw));
}

void Module::OnDataEvent(int time_stamp, int data, int16_t value) {
  // Sent before the commands run, so the event precedes any request they cause.
  CallHost(kTestDataEvent, data, value, AsPointer(static_cast<uint32_t>(time_stamp)));
  if (data == kTestUseRoutineB) SetSubProcess(&Module::RoutineB);
  if (data == kTestTransmitStatus) GetPin(value)->TransmitStatus(SampleClock(), kPinStreaming);
  if (data == kTestQueueStaleEvent) {
    // The queue still points at this event after the function returns, so it cannot be a local. It
    // is stamped one sample before the clock and linked ahead of the old head.
    static OvEvent stale;
    stale = OvEvent{};
    stale.time_stamp = SampleClock() - 1;
    stale.eventType = kEventData;
    stale.next = m_events;
    m_events = &stale;
  }
  if (data == kTestHandleEarlyEvent) {
    // Handed over directly without entering the queue, so a local is enough; its stamp is one
    // sample past the clock.
    OvEvent early{};
    early.time_stamp = SampleClock() + 1;
    early.eventType = kEventData;
    HandleEvent(&early);
  }
  if (data == kTestReportOwnStatus) {
    OVPin* pin = GetPin(value);
    pin->TransmitStatus(SampleClock(), pin->m_status);
  }
}

void Module::RoutineA(int bufferOffset, int sampleFrames) {
  CallHost(kTestRoutineA, bufferOffset, sampleFrames, AsPointer(SampleClock()));
#if defined(OV_HAS_MXCSR)
  int x87_control = 0;
#if defined(OV_HAS_X87_GUARD)
  unsigned short word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  x87_control = word;
#endif
  // The mask drops the low six bits of MXCSR, the sticky exception flags that earlier arithmetic
  // may have set, and keeps the control bits.
  CallHost(kTestFloatEnvironment, x87_control, static_cast<int>(_mm_getcsr() & 0xFFC0u));
#elif defined(OV_HAS_FPCR)
  CallHost(kTestFloatEnvironment, 0, static_cast<int>(ov::ReadFpcr()));
#endif
  // The call is reported even when a buffer is missing; only the copy is skipped.
  if (m_audio_in != nullptr && m_audio_out != nullptr) {
    for (int i = bufferOffset; i < bufferOffset + sampleFrames; ++i) m_audio_out[i] = m_audio_in[i];
  }
}

void Module::RoutineB(int bufferOffset, int sampleFrames) {
  CallHost(kTestRoutineB, bufferOffset, sampleFrames, AsPointer(SampleClock()));
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->name = "Framework Test";
  properties->id = "ov_sdk test module";
  properties->about = "Exercises the module framework.";
  properties->flags = kFlagsUsed;
  return true;
}

bool Module::GetPinProperties(int index, PinProperties* properties) {
  struct Row {
    const char* name;
    void* variable;
    int32_t direction;
    int32_t datatype;
  };
  // Rows are found by position, so their order must match TestModulePin. The table holds addresses
  // inside this instance and is therefore built on each call.
  const Row rows[kTestDeclaredPins] = {
      {"Audio In", &m_audio_in, kPinIn, kPinAudio},
      {"Audio Out", &m_audio_out, kPinOut, kPinAudio},
      {"Bool", &m_bool_word, kPinIn, kPinBool},
      {"Float", &m_float, kPinIn, kPinFloat},
      {"Host", &m_host_managed, kPinIn, kPinHostManaged},
      {"Odd", &m_no_storage, kPinIn, 7},
      {"Enum", &m_enum_word, kPinIn, kPinEnum},
  };
  if (index < 0 || index >= kTestDeclaredPins) return false;
  properties->name = rows[index].name;
  properties->variable = rows[index].variable;
  properties->direction = rows[index].direction;
  properties->datatype = rows[index].datatype;
  properties->defaultValue = "0";
  if (rows[index].datatype == kPinEnum) properties->datatypeExtra = "Zero,One,Two";
  return true;
}
