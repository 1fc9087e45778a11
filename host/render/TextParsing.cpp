/*
 * Turns user text into numbers, sample times and normalised strings. The parsers return nullopt
 * instead of throwing, leaving the error message to the caller, and ParseTime builds on the two
 * number parsers.
 */
#include "TextParsing.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ovtool {

std::optional<double> ParseDouble(const std::string& text) {
  // strtod would skip leading blanks, so they are refused first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // strtod sets errno on a range error but never clears it.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<long long> ParseInteger(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // Base 10 is fixed: "010" is 10, and "0x10" fails because parsing stops at the x.
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<uint64_t> ParseTime(const std::string& text, double sample_rate) {
  if (!text.empty() && (text.back() == 's' || text.back() == 'S')) {
    const std::optional<double> seconds = ParseDouble(text.substr(0, text.size() - 1));
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) return std::nullopt;
    // "0.1s" at 48000 gives frame 4800.
    const double frames = std::round(*seconds * sample_rate);
    // Below 2^53, so the double still holds every whole frame exactly and the cast fits.
    if (frames > 9.0e15) return std::nullopt;
    return static_cast<uint64_t>(frames);
  }
  const std::optional<long long> frames = ParseInteger(text);
  if (!frames || *frames < 0) return std::nullopt;
  return static_cast<uint64_t>(*frames);
}

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

std::string Lowercase(std::string text) {
  // tolower is undefined for negative char values, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace ovtool
