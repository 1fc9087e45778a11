// `ovhost info LIB [--json]`: the module's properties and its pin table.
#include <cstdio>
#include <iostream>

#include "ArgumentCursor.h"
#include "Commands.h"
#include "JsonWriter.h"
#include "ModuleDescription.h"
#include "OpenedLibrary.h"
#include "PinLookup.h"
#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

const char kInfoHelp[] =
    "usage: ovhost info LIB [--json]\n"
    "\n"
    "Prints the module's properties (name, id, about) and its pins: index, name\n"
    "(quoted, so leading spaces show), direction, datatype, default and enum items.\n"
    "An audio input's default is in volts, ten times the signal level: 5V is 0.5.\n"
    "\n"
    "  --json    the same as one JSON object, for scripts\n";

namespace {

// A module that gives no properties loses only the lines about itself; its pins are still listed.
// A missing name or id prints as a bare (none), while a real one goes through Quoted.
void PrintText(const std::string& path, const ModuleDescription& module) {
  std::printf("library  %s\n", path.c_str());
  if (!module.described) {
    std::printf("the module does not describe itself (GetModuleProperties answered 0)\n");
  } else {
    std::printf("name     %s\n", module.has_name ? Quoted(module.name).c_str() : "(none)");
    std::printf("id       %s\n", module.has_id ? Quoted(module.id).c_str() : "(none)");
    std::printf("flags    0x%x\n", static_cast<unsigned>(module.flags));
    std::string about = module.has_about ? module.about : "(none)";
    const char* prefix = "about    ";
    size_t start = 0;
    // The test is <= so that an empty text still prints its one about line. For "ab\ncd" the first
    // pass prints ab (start 0, end 2) and the second prints cd from start 3, finds no further
    // newline and leaves the loop.
    while (start <= about.size()) {
      const size_t end = about.find('\n', start);
      // On the last line end is npos, so end - start is a huge count, which substr cuts down to
      // what is left of the text.
      std::printf("%s%s\n", prefix, about.substr(start, end - start).c_str());
      prefix = "         ";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Starts at 4, the width of the heading "name". The quoted form is measured because that is what
  // the rows print.
  size_t name_width = 4;
  for (const PinDescription& pin : module.pins) {
    name_width = std::max(name_width, Quoted(pin.name).size());
  }
  std::printf("\npins (%zu)\n", module.pins.size());
  std::printf("  %-5s  %-*s  %-9s  %-12s  %-7s  %s\n", "index", static_cast<int>(name_width),
              "name", "direction", "datatype", "default", "items");
  for (const PinDescription& pin : module.pins) {
    std::string items;
    // An item's number is its position in the list, from 0: the items Off and On give 0 "Off", 1
    // "On".
    for (size_t i = 0; i < pin.items.size(); ++i) {
      if (i != 0) items += ", ";
      items += std::to_string(i) + " " + Quoted(pin.items[i]);
    }
    const std::string name = pin.has_name ? Quoted(pin.name) : "(none)";
    // An audio input's default is in volts, ten times the signal: shown with
    // its unit, as a level is typed ("5V" is the signal 0.5).
    float volts;
    std::string default_text = pin.has_default ? pin.default_text : "-";
    // ParseLevel serves only as a test here and volts is not printed: a default that does not
    // parse as a level is shown as the module gave it, without a unit.
    if (pin.has_default && pin.IsAudioInput() && ParseLevel(pin.default_text, &volts))
      default_text = Trimmed(pin.default_text) + "V";
    std::printf("  %-5d  %-*s  %-9s  %-12s  %-7s  %s\n", pin.index, static_cast<int>(name_width),
                name.c_str(), DirectionName(pin.direction), DatatypeName(pin.datatype),
                default_text.c_str(), items.c_str());
  }
}

// Absent fields become null rather than "(none)", so a script can tell them from empty strings,
// and the set of keys stays the same whatever the module leaves out. Defaults stay raw, without
// the V, and the pins' flags, which the text table omits, are included.
void PrintJson(const std::string& path, const ModuleDescription& module) {
  JsonWriter json(std::cout);
  json.BeginObject();
  json.Key("library").String(path);
  json.Key("described").Bool(module.described);
  json.Key("name");
  module.has_name ? json.String(module.name) : json.Null();
  json.Key("id");
  module.has_id ? json.String(module.id) : json.Null();
  json.Key("about");
  module.has_about ? json.String(module.about) : json.Null();
  json.Key("flags").Integer(module.flags);
  json.Key("pins").BeginArray();
  for (const PinDescription& pin : module.pins) {
    json.BeginObject();
    json.Key("index").Integer(pin.index);
    json.Key("name");
    pin.has_name ? json.String(pin.name) : json.Null();
    json.Key("direction").String(DirectionName(pin.direction));
    json.Key("datatype").String(DatatypeName(pin.datatype));
    json.Key("default");
    pin.has_default ? json.String(pin.default_text) : json.Null();
    json.Key("items").BeginArray();
    for (const std::string& item : pin.items) json.String(item);
    json.EndArray();
    json.Key("flags").Integer(pin.flags);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

}  // namespace

// Reads all the arguments before opening the library, so a mistake on the command line is reported
// first. The option and the path may come in either order.
int InfoCommand(const std::vector<std::string>& arguments) {
  ArgumentCursor cursor(arguments);
  std::string path;
  bool as_json = false;
  while (!cursor.Done()) {
    // Has to come before the general option test, which would otherwise refuse --json as unknown.
    if (cursor.Option("--json")) {
      as_json = true;
    } else if (cursor.NextIsOption()) {
      throw UsageError("unknown option '" + cursor.Take() + "'");
    } else if (path.empty()) {
      path = cursor.Take();
    } else {
      throw UsageError("one library only, got '" + cursor.Take() + "' as well");
    }
  }
  // An empty argument leaves path empty too, so it counts as no library given.
  if (path.empty()) throw UsageError("which library? (ovhost info LIB)");
  const ModuleDescription module = OpenedLibrary::Open(path)->Describe();
  if (as_json) {
    PrintJson(path, module);
  } else {
    PrintText(path, module);
  }
  return kExitSuccess;
}

}  // namespace ovtool
