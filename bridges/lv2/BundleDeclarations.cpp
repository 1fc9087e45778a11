/*
 * Turns a flat list of option words and values into the fields of BundleDeclarations.
 * ReadDeclarations builds that list from the bundle's text file and hands it to ParseDeclarations,
 * which walks it once and leaves "PIN=..." values to the small parsers. Fields are filled during
 * the walk, so after a false return the struct still holds what was read up to then. A
 * single-valued option given twice keeps its last value, while ranges, units, expensive pins and
 * switches add up.
 */
#include "BundleDeclarations.h"

#include <cstdlib>
#include <fstream>

namespace ovlv2 {

namespace {

/** "PIN=VALUE", split at the last "=" (pin names may hold one). */
bool SplitPinValue(const std::string& given, std::string* pin, std::string* value) {
  const size_t equals = given.rfind('=');
  // Neither side may be empty: "A=B=3" gives pin "A=B" and value "3", while "=3" and "A=" are
  // refused.
  if (equals == std::string::npos || equals == 0) return false;
  *pin = given.substr(0, equals);
  *value = given.substr(equals + 1);
  return !value->empty();
}

bool ParseFloat(const std::string& text, float* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtof(text.c_str(), &end);
  // strtof stops at the first character it cannot use, so "5ms" leaves `end` at the "m" and is
  // refused.
  return *end == '\0';
}

bool ParseRange(const std::string& given, PinRange* range) {
  std::string bounds;
  if (!SplitPinValue(given, &range->pin, &bounds)) return false;
  const size_t colon = bounds.find(':');
  if (colon == std::string::npos) return false;
  // The strict comparison refuses equal or reversed bounds, and a NaN bound too, since it compares
  // false.
  return ParseFloat(bounds.substr(0, colon), &range->minimum) &&
         ParseFloat(bounds.substr(colon + 1), &range->maximum) && range->minimum < range->maximum;
}

}  // namespace

bool ParseDeclarations(const std::vector<std::string>& words, BundleDeclarations* d,
                       std::string* error) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& option = words[i];
    const size_t values = option == "--take" ? 3 : 1;
    // The last value sits at i + values: "--take" at word 0 needs words 1 to 3, so a list of three
    // words fails here (0 + 3 >= 3).
    if (i + values >= words.size()) {
      *error = "option '" + option + "' wants " + std::to_string(values) + " value(s)";
      return false;
    }
    const std::string& value = words[i + 1];
    bool ok = true;
    if (option == "--license") {
      d->license = value;
    } else if (option == "--class") {
      d->plugin_class = value;
    } else if (option == "--maintainer") {
      d->maintainer = value;
    } else if (option == "--version") {
      d->version = value;
    } else if (option == "--range") {
      PinRange range;
      ok = ParseRange(value, &range);
      d->ranges.push_back(range);
    } else if (option == "--unit") {
      PinUnit unit;
      ok = SplitPinValue(value, &unit.pin, &unit.unit);
      d->units.push_back(unit);
    } else if (option == "--expensive") {
      d->expensive.push_back(value);
    } else if (option == "--switch") {
      d->switches.push_back(value);
    } else if (option == "--midi-gate") {
      d->midi_gate = value;
    } else if (option == "--midi-pitch") {
      d->midi_pitch = value;
    } else if (option == "--midi-record") {
      d->midi_record = value;
    } else if (option == "--midi-record-controller") {
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      // MIDI keeps controller numbers 120 to 127 for channel mode messages, so 119 is the highest
      // accepted.
      ok = !value.empty() && *end == '\0' && number >= 0 && number < 120;
      d->midi_record_controller = static_cast<int>(number);
    } else if (option == "--sound-file") {
      d->sound_file = value;
    } else if (option == "--take") {
      d->take_input = words[i + 1];
      d->take_record = words[i + 2];
      d->take_length = words[i + 3];
    } else {
      *error = "unknown declaration '" + option + "'";
      return false;
    }
    if (!ok) {
      *error = "bad value '" + value + "' for " + option;
      return false;
    }
    // Steps over the values; the loop's own ++i steps over the option word.
    i += values;
  }
  return true;
}

bool ReadDeclarations(const std::string& bundle_path, BundleDeclarations* declarations,
                      std::string* error) {
  std::string path = bundle_path;
  if (!path.empty() && path.back() != '/') path += '/';
  std::ifstream file(path + kDeclarationsFile);
  if (!file) return true;
  std::vector<std::string> words;
  // A line is taken whole, so pin names and labels may hold spaces without quoting.
  for (std::string line; std::getline(file, line);) words.push_back(line);
  return ParseDeclarations(words, declarations, error);
}

}  // namespace ovlv2
