// Turns what a user types for a pin ("Mode", "pulse train out", "2") and for
// its value ("Pos Only", "1", "0.5") into a pin index and the value the host
// sends in a PinUpdate.
#pragma once

#include <cstdint>
#include <string>

#include "ModuleDescription.h"

namespace ovtool {

/** A pin by index or by name (case-insensitive, leading and trailing spaces
 *  ignored); throws UsageError naming the pins there are. */
const PinDescription& FindPin(const ModuleDescription& module, const std::string& text);

/** The PinUpdate value for `text` on a pin that takes updates: an Enum item by
 *  name or index, a Float's bit pattern, a Bool's 0 or 1, a HostManaged
 *  integer. Throws UsageError for values the pin cannot take. */
int32_t PinUpdateValue(const PinDescription& pin, const std::string& text);

/** A constant signal level for an audio input, as ParseSignalLevel reads it. */
float AudioLevel(const PinDescription& pin, const std::string& text);

/** The value a pin starts with: its default text, 0 when it has none or the
 *  text does not parse. */
int32_t DefaultUpdateValue(const PinDescription& pin);

/** A number read as a float, when `text` is one: a Float pin's value. */
bool ParseLevel(const std::string& text, float* level);

/** A signal level for an audio input: a number, the signal itself ("0.6"),
 *  or volts with a V ("6V", "-2.5 V", "6 v"), ten times the signal, as
 *  musicians and the pin defaults count (6V is the signal 0.6). */
bool ParseSignalLevel(const std::string& text, float* level);

}  // namespace ovtool

namespace ovtool {

/** The level an unconnected audio input holds. Audio pin defaults are written
 *  in volts, ten times the signal (the sampler's "Pitch" default "5" is the
 *  signal 0.5, which plays at the recorded speed). */
float DefaultAudioLevel(const PinDescription& pin);

}  // namespace ovtool
