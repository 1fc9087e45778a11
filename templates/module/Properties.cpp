// @MODULE_TITLE@: properties and their texts.
//
// Every text lies in the library's static data: the host reads it and never
// frees it. Fields a record does not write keep what the host put there.
#include "Module.h"

Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback), m_signal_in(nullptr), m_signal_out(nullptr) {}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->name = "@MODULE_TITLE@";
  properties->id = "@MODULE_ID@";  // unique among all modules the host knows
  properties->about = "@MODULE_TITLE@ V1.0\n";
  return true;
}

/** Pins 0 .. n-1 without a gap; any other index answers false. */
bool Module::GetPinProperties(int index, PinProperties* properties) {
  switch (index) {
    case kSignalIn:
      properties->name = "Signal In";
      properties->variable = &m_signal_in;
      properties->direction = kPinIn;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    case kSignalOut:
      properties->name = "Signal Out";
      properties->variable = &m_signal_out;
      properties->direction = kPinOut;
      properties->datatype = kPinAudio;
      return true;
    default:
      return false;
  }
}
