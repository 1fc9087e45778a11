// A module library as an LV2 plug-in sees it: the module's properties and one
// port per pin, in pin order, each with the symbol, kind, items and default
// the bundle's description and the bridge both work from; then the ports the
// bundle's declarations add: a knob for every audio input whose default is
// not 0, and a MIDI input when the declarations map one. Read through
// GetModuleProperties and GetPinProperties before Open, so the description
// and the running plug-in come from the same pin table.
#pragma once

#include <string>
#include <vector>

#include "BundleDeclarations.h"
#include "ModuleLibrary.h"

namespace ovlv2 {

/** How a pin shows up as an LV2 port. */
enum class PortKind {
  kAudioIn,   // Audio input: an audio port, sent as Streaming
  kAudioOut,  // Audio output: an audio port the module writes
  kEnum,      // Enum input: an integer control port, one scale point per item
  kFloat,     // Float input or setting: a control port carrying the value
  kToggle,    // Bool input: a toggled control port
  kKnob,      // a control port in volts whose tenth is added to an audio input's signal
  kSwitch,    // a toggled control port that adds 1 to an audio input's signal while on
  kMidiIn,    // an atom port of MIDI events playing the declared pins (and of the
              // sound file parameter's patch messages)
  kNotifyOut,  // an atom port on which the plug-in reports its sound file parameter
};

struct PortDescription {
  int index = 0;       // the port's index
  int pin = -1;  // the pin it stands for (kKnob, kSwitch: the audio input it adds to; kMidiIn: -1)
  std::string name;    // the pin's name as the module gives it
  std::string symbol;  // a C identifier made from the name, unique in the plug-in
  PortKind kind = PortKind::kAudioIn;
  std::vector<std::string> items;  // kEnum: the item names, item k is value k
  bool toggled = false;            // kEnum: the items are Off and On, a switch
  float default_value = 0.0f;      // from the pin's defaultValue (0 when it gives none)
  bool has_range = false;          // kFloat, kKnob: minimum and maximum are known
  float minimum = 0.0f, maximum = 0.0f;
  bool side_chain = false;  // kAudioIn: not the first audio input, so a track does not feed it
  bool expensive = false;   // a change costs work and loses what the module holds
  std::string unit;         // an LV2 unit's local name, or empty

  bool IsAudio() const { return kind == PortKind::kAudioIn || kind == PortKind::kAudioOut; }
  bool IsAtom() const { return kind == PortKind::kMidiIn || kind == PortKind::kNotifyOut; }
  bool IsControl() const { return !IsAudio() && !IsAtom(); }
  /** A control port that becomes a PinUpdate of its pin. */
  bool IsPinControl() const {
    return IsControl() && kind != PortKind::kKnob && kind != PortKind::kSwitch;
  }
};

struct PluginDescription {
  std::string name, id, about;
  std::string uri;  // from the id, so it stays the same from build to build
  std::vector<PortDescription> ports;
  int pin_count = 0;  // the module's pins: ports 0 to pin_count - 1
  BundleDeclarations declarations;
  // The declared pins by index, -1 when not declared.
  int midi_port = -1;    // the atom input: MIDI, and the sound file's messages
  int notify_port = -1;  // the atom output reporting the sound file
  int midi_gate = -1, midi_pitch = -1, midi_record = -1;
  int take_input = -1, take_record = -1, take_length = -1;
  /** The knob and the switch port of each pin, -1 for none; pin_count entries. */
  std::vector<int> knob_of_pin, switch_of_pin;
};

/** Creates one instance through `main`, reads its properties and pins, and
 *  closes it. False with `error` set when the module does not describe
 *  itself or has a pin no LV2 port can stand for. */
bool DescribeModule(ovhost::ModuleMainFunction main, PluginDescription* description,
                    std::string* error);

/** Adds what the bundle declares to a described module: ranges, units and
 *  costly settings on their ports, side-chain inputs, the knobs, the switches
 *  and the MIDI input. False with `error` set when a declaration names no fitting pin. */
bool ApplyDeclarations(const BundleDeclarations& declarations, PluginDescription* description,
                       std::string* error);

/** The plug-in's URI: a URN holding the module's identifier in lower case,
 *  every run of other characters than letters and digits one "-". */
std::string PluginUri(const std::string& module_id);

/** A C identifier from a pin name: letters and digits kept (in lower case),
 *  every other run of characters one "_", none at either end. */
std::string SymbolFromName(const std::string& name);

/** A pin name as a host shows it: without spaces at either end. */
std::string DisplayName(const std::string& name);

}  // namespace ovlv2
