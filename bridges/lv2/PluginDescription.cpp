/*
 * Turns what a module says about its pins, and what the bundle declares about them, into the list
 * of ports the plug-in shows a host. DescribeModule has to run first: it makes one port per pin,
 * in pin order, so a pin's port index equals its pin number. ApplyDeclarations then marks those
 * ports and appends further ones behind them, so the pin ports never move. Both stop at the first
 * thing they refuse, with the reason in `error` and the description left half filled, so a caller
 * must drop it on false.
 */
#include "PluginDescription.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

#include "HostedModule.h"

namespace ovlv2 {

namespace {

// Splits at each comma and keeps empty items, because an item's position counts: "Sine,,Saw" gives
// three items, the second empty. Spaces stay part of an item. Null or empty text gives no items,
// which DescribeModule refuses for an enum pin.
std::vector<std::string> SplitItems(const char* text) {
  std::vector<std::string> items;
  if (text == nullptr || *text == '\0') return items;
  std::string item;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ',') {
      items.push_back(item);
      item.clear();
    } else {
      item += *c;
    }
  }
  items.push_back(item);
  return items;
}

// Only audio goes both ways; an enum, float or bool pin that is an output has no port kind and
// gives false. `kind` may be written even then, so read it only after true.
bool KindOf(const PinProperties& pin, PortKind* kind) {
  const bool output = pin.direction == kPinOut;
  switch (pin.datatype) {
    case kPinAudio:
      *kind = output ? PortKind::kAudioOut : PortKind::kAudioIn;
      return true;
    case kPinEnum:
      *kind = PortKind::kEnum;
      return !output;
    case kPinFloat:
      *kind = PortKind::kFloat;
      return !output;
    case kPinBool:
      *kind = PortKind::kToggle;
      return !output;
    default:
      return false;
  }
}

/** A text the module may not have written: the field keeps the null the
 *  bridge put there. */
std::string TextOf(const char* text) { return text == nullptr ? std::string() : text; }

}  // namespace

// Lowercases ASCII letters and digits and turns each run of other characters into one hyphen:
// "Acme: Echo 2" gives "urn:orvane:module:acme-echo-2". A hyphen is written only when a further
// letter or digit follows, so none ends the URI, and none follows the prefix's colon.
std::string PluginUri(const std::string& module_id) {
  std::string uri = "urn:orvane:module:";
  bool gap = false;
  for (const unsigned char c : module_id) {
    // The test for c < 128 keeps bytes of non-ASCII text out whatever the locale says of them;
    // they count as a gap.
    if (c < 128 && std::isalnum(c) != 0) {
      if (gap && uri.back() != ':') uri += '-';
      uri += static_cast<char>(std::tolower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return uri;
}

// Trims spaces at both ends, and nothing else; a name of spaces alone becomes empty.
std::string DisplayName(const std::string& name) {
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// An LV2 symbol may hold only letters, digits and underscores and may not start with a digit.
// "Rate (Hz)" gives "rate_hz", "2nd In" gives "pin_2nd_in", and a name without a usable character
// gives "pin". Equal results are possible, so callers make the symbol unique themselves.
std::string SymbolFromName(const std::string& name) {
  std::string symbol;
  bool gap = false;
  for (const unsigned char c : name) {
    if (c < 128 && std::isalnum(c) != 0) {
      if (gap && !symbol.empty()) symbol += '_';
      symbol += static_cast<char>(std::tolower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  if (symbol.empty()) symbol = "pin";
  if (std::isdigit(static_cast<unsigned char>(symbol[0])) != 0) symbol = "pin_" + symbol;
  return symbol;
}

// Creates a module just to question it; it is never opened here and goes when the function
// returns. The texts are therefore copied into strings.
bool DescribeModule(ovhost::ModuleMainFunction main, PluginDescription* description,
                    std::string* error) {
  ovhost::HostedModule::Options options;
  options.provide_callback = false;  // nothing is asked of the host before Open
  std::unique_ptr<ovhost::HostedModule> module = ovhost::HostedModule::Create(main, options);
  if (module == nullptr) {
    *error = "'main' returned no module record";
    return false;
  }
  ModuleProperties properties{};
  if (!module->GetModuleProperties(&properties)) {
    *error = "the module does not describe itself";
    return false;
  }
  description->name = TextOf(properties.name);
  description->id = TextOf(properties.id);
  description->about = TextOf(properties.about);
  if (description->id.empty()) {
    *error = "the module gives no identifier";
    return false;
  }
  description->uri = PluginUri(description->id);
  description->ports.clear();

  std::set<std::string> symbols;
  for (int index = 0; index < module->PinCount(); ++index) {
    PinProperties pin{};
    module->GetPinProperties(index, &pin);
    PortDescription port;
    port.index = index;
    port.pin = index;
    port.name = TextOf(pin.name);
    if (!KindOf(pin, &port.kind)) {
      *error = "pin " + std::to_string(index) + " \"" + port.name + "\" (direction " +
               std::to_string(pin.direction) + ", datatype " + std::to_string(pin.datatype) +
               ") has no LV2 port to stand for it";
      return false;
    }
    // Text that does not start with a number reads as 0, as strtod gives it; a pin without a
    // default keeps the port's initial value.
    if (pin.defaultValue != nullptr) {
      port.default_value = static_cast<float>(std::strtod(pin.defaultValue, nullptr));
    }
    if (port.kind == PortKind::kEnum) {
      port.items = SplitItems(pin.datatypeExtra);
      if (port.items.empty()) {
        *error = "enum pin " + std::to_string(index) + " \"" + port.name + "\" lists no items";
        return false;
      }
      // Exactly "Off" then "On", in that order and spelling, makes a two-item enum a toggle, so
      // that item 0 is off and item 1 is on.
      port.toggled = port.items.size() == 2 && port.items[0] == "Off" && port.items[1] == "On";
    }
    const std::string base = SymbolFromName(port.name);
    port.symbol = base;
    // The insert both tests and reserves the symbol. Three pins named "In" become "in", "in_2" and
    // "in_3", so the pin order decides who gets which.
    for (int n = 2; !symbols.insert(port.symbol).second; ++n) {
      port.symbol = base + "_" + std::to_string(n);
    }
    description->ports.push_back(port);
  }
  description->pin_count = module->PinCount();
  // Both tables are indexed by pin and hold a port index, -1 for none. ApplyDeclarations writes
  // into them without resizing, so they must have their full size here.
  description->knob_of_pin.assign(static_cast<size_t>(description->pin_count), -1);
  description->switch_of_pin.assign(static_cast<size_t>(description->pin_count), -1);
  return true;
}

namespace {

// Finds a pin's own port by the name exactly as the module wrote it, spaces included; the first of
// equal names wins. Knobs and switches carry their pin's number too, but sit at a later index, so
// index == pin leaves them out. The pointer goes stale as soon as a port is appended.
PortDescription* PortOfPin(PluginDescription* description, const std::string& pin) {
  for (PortDescription& port : description->ports) {
    if (port.pin >= 0 && port.index == port.pin && port.name == pin) return &port;
  }
  return nullptr;
}

/** The index of the declared pin `name` of kind `kind`, or -1 with `error`
 *  set. An empty name declares nothing and gives -1 without an error. */
int DeclaredPin(PluginDescription* description, const std::string& name, PortKind kind,
                const char* what, std::string* error) {
  if (name.empty()) return -1;
  const PortDescription* port = PortOfPin(description, name);
  if (port == nullptr || port->kind != kind) {
    *error = std::string(what) + ": the module has no " +
             (kind == PortKind::kAudioIn ? "audio input" : "Float pin") + " \"" + name + "\"";
    return -1;
  }
  return port->pin;
}

}  // namespace

// Appends in a fixed order: knobs, switches, the atom input, the notify output. With six pins, one
// knob, one switch, MIDI and a sound file, the pins keep 0 to 5 and the rest get 6, 7, 8 and 9. A
// host connects ports by these numbers, so a changed order changes what each number means.
bool ApplyDeclarations(const BundleDeclarations& declarations, PluginDescription* description,
                       std::string* error) {
  description->declarations = declarations;
  // The first audio input is the one a track feeds; the others are side chains.
  bool main_input = true;
  for (PortDescription& port : description->ports) {
    if (port.kind != PortKind::kAudioIn) continue;
    port.side_chain = !main_input;
    main_input = false;
  }
  // A knob for every audio input an unpatched host would hold at a level
  // other than silence, so that silence at the port means the host's default.
  std::set<std::string> symbols;
  for (const PortDescription& port : description->ports) symbols.insert(port.symbol);
  // Counted before the loop, since the loop itself appends ports and must not visit them.
  const size_t pins = description->ports.size();
  for (size_t i = 0; i < pins; ++i) {
    // This reference points into the vector that grows below, so everything taken from `audio`
    // must be read before the push_back.
    const PortDescription& audio = description->ports[i];
    if (audio.kind != PortKind::kAudioIn || audio.default_value == 0.0f) continue;
    PortDescription knob;
    knob.index = static_cast<int>(description->ports.size());
    knob.pin = audio.pin;
    knob.name = DisplayName(audio.name) + " knob";
    knob.symbol = audio.symbol + "_knob";
    for (int n = 2; !symbols.insert(knob.symbol).second; ++n) {
      knob.symbol = audio.symbol + "_knob_" + std::to_string(n);
    }
    knob.kind = PortKind::kKnob;
    knob.default_value = audio.default_value;
    description->knob_of_pin[static_cast<size_t>(audio.pin)] = knob.index;
    description->ports.push_back(knob);
  }

  // A switch for each declared audio input: a DAW track's way to record or
  // play without a second signal.
  for (const std::string& name : declarations.switches) {
    const PortDescription* audio = PortOfPin(description, name);
    if (audio == nullptr || audio->kind != PortKind::kAudioIn) {
      *error = "switch: the module has no audio input \"" + name + "\"";
      return false;
    }
    PortDescription control;
    control.index = static_cast<int>(description->ports.size());
    control.pin = audio->pin;
    control.name = DisplayName(audio->name) + " switch";
    control.symbol = audio->symbol + "_switch";
    for (int n = 2; !symbols.insert(control.symbol).second; ++n) {
      control.symbol = audio->symbol + "_switch_" + std::to_string(n);
    }
    control.kind = PortKind::kSwitch;
    description->switch_of_pin[static_cast<size_t>(audio->pin)] = control.index;
    description->ports.push_back(control);
  }

  for (const PinRange& range : declarations.ranges) {
    PortDescription* port = PortOfPin(description, range.pin);
    // An audio input with a knob hands its range to the knob, which is the port with a value to
    // limit. An audio input whose default is 0 has no knob, so a range for it is refused.
    if (port != nullptr && port->kind == PortKind::kAudioIn &&
        description->knob_of_pin[static_cast<size_t>(port->pin)] >= 0) {
      port = &description->ports[static_cast<size_t>(
          description->knob_of_pin[static_cast<size_t>(port->pin)])];
    }
    if (port == nullptr || (port->kind != PortKind::kFloat && port->kind != PortKind::kKnob)) {
      *error = "range: the module has no Float pin or knob \"" + range.pin + "\"";
      return false;
    }
    // The bounds themselves are allowed: a default of 0.5 fits a range from 0.5 to 10, but not one
    // from 1 to 10.
    if (port->default_value < range.minimum || port->default_value > range.maximum) {
      *error = "range: the default of \"" + range.pin + "\" lies outside it";
      return false;
    }
    port->has_range = true;
    port->minimum = range.minimum;
    port->maximum = range.maximum;
  }
  // Units, and the expensive marks after them, go to the pin's own port; there is no detour to a
  // knob as for ranges.
  for (const PinUnit& unit : declarations.units) {
    PortDescription* port = PortOfPin(description, unit.pin);
    if (port == nullptr || !port->IsControl()) {
      *error = "unit: the module has no control pin \"" + unit.pin + "\"";
      return false;
    }
    port->unit = unit.unit;
  }
  for (const std::string& pin : declarations.expensive) {
    PortDescription* port = PortOfPin(description, pin);
    if (port == nullptr || !port->IsControl()) {
      *error = "expensive: the module has no control pin \"" + pin + "\"";
      return false;
    }
    port->expensive = true;
  }

  // DeclaredPin gives -1 both for a pin not declared and for one not found, so the text in `error`
  // alone tells them apart. It must be empty before the six calls and is checked once after them;
  // if several fail, the last message stays.
  error->clear();
  description->midi_gate =
      DeclaredPin(description, declarations.midi_gate, PortKind::kAudioIn, "midi-gate", error);
  description->midi_pitch =
      DeclaredPin(description, declarations.midi_pitch, PortKind::kAudioIn, "midi-pitch", error);
  description->midi_record =
      DeclaredPin(description, declarations.midi_record, PortKind::kAudioIn, "midi-record", error);
  description->take_input =
      DeclaredPin(description, declarations.take_input, PortKind::kAudioIn, "take", error);
  description->take_record =
      DeclaredPin(description, declarations.take_record, PortKind::kAudioIn, "take", error);
  description->take_length =
      DeclaredPin(description, declarations.take_length, PortKind::kFloat, "take", error);
  if (!error->empty()) return false;
  // Has to follow the loop over the ranges, which sets has_range. The pin number can index the
  // ports directly because pin ports come first.
  if (declarations.HasTake() &&
      !description->ports[static_cast<size_t>(description->take_length)].has_range) {
    *error = "take: the length pin \"" + declarations.take_length + "\" needs a range";
    return false;
  }
  // Adds a port that stands for no pin and returns its index. Its symbol gives way to those of the
  // pins, knobs and switches: if a pin already took "control", this one becomes "control_2".
  auto add_atom_port = [&](const char* name, const std::string& symbol, PortKind kind) {
    PortDescription port;
    port.index = static_cast<int>(description->ports.size());
    port.name = name;
    port.symbol = symbol;
    for (int n = 2; !symbols.insert(port.symbol).second; ++n) {
      port.symbol = symbol + "_" + std::to_string(n);
    }
    port.kind = kind;
    description->ports.push_back(port);
    return port.index;
  };
  // One atom input carries the MIDI and the sound file's messages.
  if (declarations.HasMidi() || declarations.HasSoundFile()) {
    // The kind is the same in both cases; only the name and symbol tell whether MIDI was declared.
    description->midi_port = declarations.HasMidi()
                                 ? add_atom_port("MIDI In", "midi_in", PortKind::kMidiIn)
                                 : add_atom_port("Control", "control", PortKind::kMidiIn);
  }
  if (declarations.HasSoundFile())
    description->notify_port = add_atom_port("Notify", "notify", PortKind::kNotifyOut);
  return true;
}

}  // namespace ovlv2
