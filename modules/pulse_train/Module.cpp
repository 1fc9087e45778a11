#include "Module.h"

Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback), m_input(nullptr), m_prev_sample(0.0f), m_output(nullptr),
      m_mode(0) {}

Module::~Module() = default;

void Module::OnPinStatusChange(OVPin*) {}

void Module::Open() {
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->name = "Signal to Pulse Train";
  properties->id = "wexlor Signal to Pulse Train";
  properties->about =
      "Signal to Pulse Train V1.1\n"
      "A pulse at every zero crossing of the input.\n"
      "Written by the wexlor module team.";
  return true;
}

bool Module::GetPinProperties(int index, PinProperties* properties) {
  switch (index) {
    case 0:
      properties->name = "Signal In";
      properties->variable = &m_input;
      properties->direction = kPinIn;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    case 1:
      properties->name = "Mode";
      properties->variable = &m_mode;
      properties->direction = kPinIn;
      properties->datatype = kPinEnum;
      properties->defaultValue = "0";
      properties->datatypeExtra = "Pos|Pos,Pos Only,Pos|Neg";
      return true;
    case 2:
      properties->name = "   Pulse Train Out";
      properties->variable = &m_output;
      properties->direction = kPinOut;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    default:
      return false;
  }
}

void Module::SubProcess(int, int) {}
