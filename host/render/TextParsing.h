// Strict parsing of the numbers and times users type: the whole text must be
// the number, so "12abc" or "" is an error rather than 12 or 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovtool {

std::optional<double> ParseDouble(const std::string& text);
std::optional<long long> ParseInteger(const std::string& text);

/** A sample time: a frame count ("4800") or seconds with an `s` suffix
 *  ("0.1s"), rounded to the nearest frame at `sample_rate`. */
std::optional<uint64_t> ParseTime(const std::string& text, double sample_rate);

/** `text` without leading and trailing blanks. */
std::string Trimmed(const std::string& text);
std::string Lowercase(std::string text);

}  // namespace ovtool
