#include "Module.h"

Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback), m_input(nullptr), m_pitch(nullptr), m_gate(nullptr),
      m_record_in(nullptr), m_output(nullptr), m_max_sample_ms(5000.0f), m_loop(0),
      m_direction(0), m_monitor(0) {}

Module::~Module() = default;

void Module::OnPinStatusChange(OVPin*) {}

void Module::Open() {
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->flags = kFlagsUsed;
  properties->name = "Sampler";
  properties->id = "wexlor Sampler module";
  properties->about =
      "Sampler module V0.9.1 beta\n"
      "Records, loops, reverses and pitches a live input.\n"
      "Written by the wexlor module team.";
  return true;
}

namespace {

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* default_value;  // null: not written
  const char* items;          // null: not written
  bool flagged;               // writes flags 0x200
};

// Fields marked null or false keep what the host put in its record.
constexpr PinRow kPins[] = {
    {"Input", kPinIn, kPinAudio, "0", nullptr, true},
    {"Pitch", kPinIn, kPinAudio, "5", nullptr, false},
    {"Gate", kPinIn, kPinAudio, "0", nullptr, false},
    {"Record", kPinIn, kPinAudio, "0", nullptr, true},
    {"Loop", kPinIn, kPinEnum, "0", "Off,On", false},
    {"Direction", kPinIn, kPinEnum, "0", "Foreward,Reverse", false},
    {"Monitor", kPinIn, kPinEnum, "0", "Off,On", false},
    {"Output", kPinOut, kPinAudio, nullptr, nullptr, false},
    {"Max Sample ms", kPinSetting, kPinFloat, "5000", nullptr, false},
};

}  // namespace

bool Module::GetPinProperties(int index, PinProperties* properties) {
  if (static_cast<unsigned>(index) >= sizeof kPins / sizeof kPins[0]) return false;
  void* const variables[] = {&m_input, &m_pitch,   &m_gate,   &m_record_in,   &m_loop,
                             &m_direction, &m_monitor, &m_output, &m_max_sample_ms};
  const PinRow& row = kPins[index];
  properties->name = row.name;
  properties->variable = variables[index];
  properties->direction = row.direction;
  properties->datatype = row.datatype;
  if (row.default_value != nullptr) properties->defaultValue = row.default_value;
  if (row.items != nullptr) properties->datatypeExtra = row.items;
  if (row.flagged) properties->flags = kFlagsUsed;
  return true;
}

void Module::SubProcess(int, int) {}
