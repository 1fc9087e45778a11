/*
 * Holds the text helpers for pin tables: splitting item lists, naming directions and datatypes,
 * and quoting names for messages.
 */
#include "ModuleDescription.h"

namespace ovtool {

std::vector<std::string> SplitItems(const std::string& items_text) {
  std::vector<std::string> items;
  if (items_text.empty()) return items;
  size_t start = 0;
  while (true) {
    const size_t comma = items_text.find(',', start);
    // For the last item `comma` is npos, and substr cuts the oversized length at the end of the
    // text. Empty items are kept, because an item's position is its Enum value: "a,,b" gives
    // three, with b at 2.
    items.push_back(items_text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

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
