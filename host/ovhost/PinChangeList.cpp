/*
 * Turns the text of timed pin changes into time, pin and value strings, without interpreting them.
 * ReadEventsFile cuts a line at its first blank and leaves the rest to ParseAssignment, which also
 * serves the command-line options.
 */
#include "PinChangeList.h"

#include <fstream>
#include <sstream>

#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

PinAssignment ParseAssignment(const std::string& text, const std::string& option) {
  const size_t equals = text.find('=');
  // An empty pin is refused but an empty value passes: "=5" throws, "gain=" gives an empty value,
  // and "a=b=c" gives pin "a" with value "b=c".
  if (equals == std::string::npos || equals == 0) {
    throw UsageError(option + " expects PIN=VALUE, got '" + text + "'");
  }
  return {text.substr(0, equals), text.substr(equals + 1)};
}

std::vector<PinChangeRequest> ReadEventsFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw UsageError("cannot read events file '" + path + "'");
  std::vector<PinChangeRequest> changes;
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    // Counts skipped lines as well, so the origin matches the line number in an editor.
    ++number;
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    const std::string origin = path + ":" + std::to_string(number);
    const size_t blank = text.find_first_of(" \t");
    if (blank == std::string::npos) {
      throw UsageError(origin + ": expected 'TIME PIN=VALUE', got '" + text + "'");
    }
    PinChangeRequest change;
    change.time = text.substr(0, blank);
    // The origin stands in for the option name, so a missing "=" is reported with file and line.
    change.assignment = ParseAssignment(Trimmed(text.substr(blank)), origin);
    change.origin = origin;
    changes.push_back(change);
  }
  return changes;
}

}  // namespace ovtool
