// Wave Folder, chapter 2: properties and their texts.
//
// What the host learns by asking: the module's name, identifier and about
// text, and one record per pin with its name, kind, direction, default and,
// for an enum, its item list.
#include "Module.h"

// The variables start at the pins' defaults, so a module the host never
// updates renders as it describes itself.
Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback),
      m_signal_in(nullptr),
      m_drive(1.0f),
      m_shape(kFold),
      m_signal_out(nullptr) {}

/** The host may ask before Open. Every text lies in the library's static
 *  data: the host reads it and never frees it. Fields the module does not
 *  write keep what the host put there. */
bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->name = "Wave Folder";
  properties->id = "SDK example Wave Folder";
  properties->about =
      "Wave Folder V1.0\n"
      "Folds or wraps the driven input into -1 .. 1.\n"
      "The module SDK's example.";
  return true;
}

/** One record per pin, indexes 0 to 3 without a gap; any other index answers
 *  false and writes nothing. `variable` is where the framework stores the
 *  pin's updates (for an audio pin: where the host writes its buffer's
 *  address). Defaults are decimal texts; an enum's is its item's index, and
 *  its `datatypeExtra` the item list, "," between items, no spaces added. */
bool Module::GetPinProperties(int index, PinProperties* properties) {
  switch (index) {
    case kSignalIn:
      properties->name = "Signal In";
      properties->variable = &m_signal_in;
      properties->direction = kPinIn;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    case kDrive:
      properties->name = "Drive";
      properties->variable = &m_drive;
      properties->direction = kPinIn;
      properties->datatype = kPinFloat;
      properties->defaultValue = "1";
      return true;
    case kShape:
      properties->name = "Shape";
      properties->variable = &m_shape;
      properties->direction = kPinIn;
      properties->datatype = kPinEnum;
      properties->defaultValue = "0";
      properties->datatypeExtra = "Fold,Wrap";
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
