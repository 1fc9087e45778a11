// A module library as an LV2 plug-in sees it: the module's properties and one
// port per pin, in pin order, each with the symbol, kind, items and default
// the bundle's description and the bridge both work from. Read through
// GetModuleProperties and GetPinProperties before Open, so the description
// and the running plug-in come from the same pin table.
#pragma once

#include <string>
#include <vector>

#include "ModuleLibrary.h"

namespace ovlv2 {

/** How a pin shows up as an LV2 port. */
enum class PortKind {
  kAudioIn,   // Audio input: an audio port, sent as Streaming
  kAudioOut,  // Audio output: an audio port the module writes
  kEnum,      // Enum input: an integer control port, one scale point per item
  kFloat,     // Float input or setting: a control port carrying the value
  kToggle,    // Bool input: a toggled control port
};

struct PortDescription {
  int index = 0;       // the pin's index, which is the port's index
  std::string name;    // the pin's name as the module gives it
  std::string symbol;  // a C identifier made from the name, unique in the plug-in
  PortKind kind = PortKind::kAudioIn;
  std::vector<std::string> items;  // kEnum: the item names, item k is value k
  float default_value = 0.0f;      // from the pin's defaultValue (0 when it gives none)
  bool has_range = false;          // kFloat: minimum and maximum are known
  float minimum = 0.0f, maximum = 0.0f;

  bool IsAudio() const { return kind == PortKind::kAudioIn || kind == PortKind::kAudioOut; }
  bool IsControl() const { return !IsAudio(); }
};

struct PluginDescription {
  std::string name, id, about;
  std::string uri;  // from the id, so it stays the same from build to build
  std::vector<PortDescription> ports;
};

/** Creates one instance through `main`, reads its properties and pins, and
 *  closes it. False with `error` set when the module does not describe
 *  itself or has a pin no LV2 port can stand for. */
bool DescribeModule(ovhost::ModuleMainFunction main, PluginDescription* description,
                    std::string* error);

/** The plug-in's URI: a URN holding the module's identifier, percent-encoded. */
std::string PluginUri(const std::string& module_id);

/** A C identifier from a pin name: letters and digits kept (in lower case),
 *  every other run of characters one "_", none at either end. */
std::string SymbolFromName(const std::string& name);

}  // namespace ovlv2
