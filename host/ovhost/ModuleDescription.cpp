/*
 * Turns the C records a module fills in into a ModuleDescription that owns its strings, and names
 * the numeric codes for printing. Describe asks for the module's properties once, then for each
 * pin in index order, and splits the item list of enum pins. Presence flags keep a null text
 * distinct from an empty one.
 */
#include "ModuleDescription.h"

#include <cstring>

namespace ovtool {

namespace {

// Both records start zeroed, so a field the module leaves alone reads as
// absent rather than as whatever the stack held.
std::string TextOf(const char* text, bool* present) {
  *present = text != nullptr;
  // Building a std::string from a null pointer is undefined, so null becomes an empty string with
  // present set to false.
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

ModuleDescription Describe(ovhost::HostedModule& module) {
  ModuleDescription description;
  ModuleProperties properties;
  std::memset(&properties, 0, sizeof properties);
  description.described = module.GetModuleProperties(&properties);
  // When the module gives no properties, these fields keep their defaults, but the pins are still
  // read.
  if (description.described) {
    description.name = TextOf(properties.name, &description.has_name);
    description.id = TextOf(properties.id, &description.has_id);
    description.about = TextOf(properties.about, &description.has_about);
    description.flags = properties.flags;
  }
  for (int index = 0; index < module.PinCount(); ++index) {
    PinProperties pin;
    // Cleared for each pin, so nothing carries over from the pin before.
    std::memset(&pin, 0, sizeof pin);
    module.GetPinProperties(index, &pin);
    PinDescription row;
    row.index = index;
    row.name = TextOf(pin.name, &row.has_name);
    row.direction = pin.direction;
    row.datatype = pin.datatype;
    row.default_text = TextOf(pin.defaultValue, &row.has_default);
    row.items_text = TextOf(pin.datatypeExtra, &row.has_items);
    if (row.datatype == kPinEnum) row.items = SplitItems(row.items_text);
    row.flags = pin.flags;
    description.pins.push_back(row);
  }
  return description;
}

std::vector<std::string> SplitItems(const std::string& items_text) {
  std::vector<std::string> items;
  // Without this, an empty text would yield one empty item and not an empty list.
  if (items_text.empty()) return items;
  size_t start = 0;
  while (true) {
    const size_t comma = items_text.find(',', start);
    // Empty items are kept so positions hold: "a,,b" gives "a", "", "b". At the last item comma is
    // npos, and substr cuts the huge count at the end of the text.
    items.push_back(items_text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// The code comes from the module as a plain integer, so values outside the known ones must be
// expected.
const char* DirectionName(int32_t direction) {
  switch (direction) {
    case kPinIn:
      return "in";
    case kPinOut:
      return "out";
    case kPinSetting:
      return "setting";
    default:
      return "unknown";
  }
}

const char* DatatypeName(int32_t datatype) {
  switch (datatype) {
    case kPinEnum:
      return "enum";
    case kPinHostManaged:
      return "host-managed";
    case kPinBool:
      return "bool";
    case kPinAudio:
      return "audio";
    case kPinFloat:
      return "float";
    default:
      return "unknown";
  }
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

}  // namespace ovtool
