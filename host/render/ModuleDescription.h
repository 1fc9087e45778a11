// What a module library says about itself: its properties and its pin table,
// read through GetModuleProperties and GetPinProperties before Open, as the
// host application reads them when it lists a module. The reading itself is
// ModuleLoading's Describe; this is what every host front end works from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OvProtocol.h"

namespace ovtool {

struct PinDescription {
  int index = 0;
  bool has_name = false;     // the module wrote `name`
  std::string name;          // leading spaces belong to it
  int32_t direction = 0;     // PinDirection
  int32_t datatype = 0;      // PinDatatype
  bool has_default = false;  // the module wrote `defaultValue`
  std::string default_text;
  bool has_items = false;  // the module wrote `datatypeExtra`
  std::string items_text;  // as written, "," separated
  std::vector<std::string> items;
  int32_t flags = 0;

  bool IsAudio() const { return datatype == kPinAudio; }
  bool IsOutput() const { return direction == kPinOut; }
  /** Receives PinUpdate events from the host: inputs and settings. */
  bool TakesUpdates() const { return direction != kPinOut; }
  bool IsAudioInput() const { return IsAudio() && !IsOutput(); }
  bool IsAudioOutput() const { return IsAudio() && IsOutput(); }
};

struct ModuleDescription {
  bool described = false;  // GetModuleProperties answered 1
  bool has_name = false, has_id = false, has_about = false;
  std::string name, id, about;
  int32_t flags = 0;
  std::vector<PinDescription> pins;  // by index, as HostedModule counted them
};

/** Splits an Enum item list at ","; an empty text has no items. */
std::vector<std::string> SplitItems(const std::string& items_text);

const char* DirectionName(int32_t direction);
const char* DatatypeName(int32_t datatype);

/** `name` in quotes, so leading spaces stay visible. */
std::string Quoted(const std::string& name);

}  // namespace ovtool
