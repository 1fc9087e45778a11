/*
 * Converts text, typed by a user or written by a module as a pin's default, into pins, update
 * values and signal levels. FindPin picks the pin; PinUpdateValue and AudioLevel then read a typed
 * value for it and throw a UsageError on text they cannot use. The two Default functions read the
 * module's own text instead and fall back to 0 without throwing. Float values travel through the
 * integer update as their bit pattern.
 */
#include "PinLookup.h"

#include <cmath>
#include <cstring>

#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

namespace {

// Copies the bits rather than converting the number: 1.0f becomes 0x3F800000, not 1.
int32_t BitsOf(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string PinList(const ModuleDescription& module) {
  std::string list;
  for (const PinDescription& pin : module.pins) {
    if (!list.empty()) list += ", ";
    list += std::to_string(pin.index) + " " + Quoted(pin.name);
  }
  return list;
}

std::string ItemList(const PinDescription& pin) {
  std::string list;
  for (size_t i = 0; i < pin.items.size(); ++i) {
    if (i != 0) list += ", ";
    list += std::to_string(i) + " " + Quoted(pin.items[i]);
  }
  return list;
}

}  // namespace

// `level` is written only on success, so callers must check the result before using it.
bool ParseLevel(const std::string& text, float* level) {
  const std::optional<double> value = ParseDouble(Trimmed(text));
  if (!value) return false;
  *level = static_cast<float>(*value);  // signals are 32-bit floats
  return true;
}

// The last character decides the unit: "6V" is divided down to 0.6, while a bare "6" stays the
// signal 6. Trimming again after the V is cut off lets "6 V" through.
bool ParseSignalLevel(const std::string& text, float* level) {
  const std::string trimmed = Trimmed(text);
  if (trimmed.empty() || (trimmed.back() != 'V' && trimmed.back() != 'v')) {
    return ParseLevel(trimmed, level);
  }
  const std::optional<double> volts = ParseDouble(Trimmed(trimmed.substr(0, trimmed.size() - 1)));
  if (!volts) return false;
  // Divided, not multiplied by 0.1: the quotient is the double nearest the
  // decimal a tenth of the volts, the value "0.6" reads as for "6V".
  *level = static_cast<float>(*volts / 10.0);
  return true;
}

// Text that reads as an integer is taken as an index and never tried as a name, so a pin named "2"
// is reached by its index. Among names that match, the first pin wins. The reference points into
// `module.pins` and lasts only as long as that vector is left unchanged.
const PinDescription& FindPin(const ModuleDescription& module, const std::string& text) {
  const std::optional<long long> index = ParseInteger(Trimmed(text));
  if (index) {
    if (*index >= 0 && *index < static_cast<long long>(module.pins.size())) {
      return module.pins[static_cast<size_t>(*index)];
    }
    throw UsageError("no pin with index " + std::to_string(*index) + " (pins: " + PinList(module) +
                     ")");
  }
  const std::string wanted = Lowercase(Trimmed(text));
  for (const PinDescription& pin : module.pins) {
    if (Lowercase(Trimmed(pin.name)) == wanted) return pin;
  }
  throw UsageError("unknown pin " + Quoted(text) + " (pins: " + PinList(module) + ")");
}

int32_t PinUpdateValue(const PinDescription& pin, const std::string& text) {
  const std::string value = Trimmed(text);
  const std::string where = " for pin " + Quoted(pin.name);
  if (pin.IsOutput()) throw UsageError("pin " + Quoted(pin.name) + " is an output");
  switch (pin.datatype) {
    case kPinEnum: {
      // Names are tried before indexes: with the items "2", "4", "8", the text "2" selects item 0,
      // while "1" matches no name and selects item 1.
      for (size_t i = 0; i < pin.items.size(); ++i) {
        if (Lowercase(pin.items[i]) == Lowercase(value)) return static_cast<int32_t>(i);
      }
      const std::optional<long long> index = ParseInteger(value);
      if (index && *index >= 0 && *index < static_cast<long long>(pin.items.size())) {
        return static_cast<int32_t>(*index);
      }
      throw UsageError("no item " + Quoted(value) + where + " (items: " + ItemList(pin) + ")");
    }
    case kPinFloat: {
      float level;
      if (!ParseLevel(value, &level))
        throw UsageError("bad value " + Quoted(value) + where + ": not a number");
      return BitsOf(level);  // a Float pin stores the bit pattern unchanged
    }
    case kPinBool: {
      const std::string lower = Lowercase(value);
      if (lower == "on" || lower == "true" || lower == "1") return 1;
      if (lower == "off" || lower == "false" || lower == "0") return 0;
      throw UsageError("bad value " + Quoted(value) + where + ": expected on or off");
    }
    case kPinAudio:
      throw UsageError("pin " + Quoted(pin.name) +
                       " is an audio input; give it a signal with --in");
    default: {
      const std::optional<long long> number = ParseInteger(value);
      // The range is checked before the cast, so a number too large for 32 bits is refused rather
      // than cut down to another value.
      if (!number || *number < INT32_MIN || *number > INT32_MAX) {
        throw UsageError("bad value " + Quoted(value) + where + ": expected an integer");
      }
      return static_cast<int32_t>(*number);
    }
  }
}

float AudioLevel(const PinDescription& pin, const std::string& text) {
  float level;
  if (!ParseSignalLevel(text, &level)) {
    throw UsageError("bad value " + Quoted(Trimmed(text)) + " for pin " + Quoted(pin.name) +
                     ": neither a signal level (0.6) nor volts (6V)");
  }
  return level;
}

// Only a number counts here, for an Enum pin too: a default written as an item's name does not
// parse and gives 0.
int32_t DefaultUpdateValue(const PinDescription& pin) {
  if (!pin.has_default) return 0;
  const std::string text = Trimmed(pin.default_text);
  if (pin.datatype == kPinFloat) {
    float level;
    return ParseLevel(text, &level) ? BitsOf(level) : 0;
  }
  const std::optional<double> number = ParseDouble(text);
  // Infinity and NaN have no integer value, so they must be stopped before the cast, which drops
  // any fraction ("2.7" gives 2).
  if (!number || !std::isfinite(*number)) return 0;
  return static_cast<int32_t>(*number);
}

}  // namespace ovtool

namespace ovtool {

// A bare number means volts here, unlike in ParseSignalLevel: the default "5" gives 0.5, where a
// typed "5" gives 5. A default that is absent, unreadable or not finite gives silence.
float DefaultAudioLevel(const PinDescription& pin) {
  float volts;
  if (!pin.has_default || !ParseLevel(pin.default_text, &volts) || !std::isfinite(volts))
    return 0.0f;
  return static_cast<float>(static_cast<double>(volts) * 0.1);
}

}  // namespace ovtool
