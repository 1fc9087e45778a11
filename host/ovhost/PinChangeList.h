// Timed pin changes as the user writes them: "--at TIME PIN=VALUE" on the
// command line, or lines "TIME PIN=VALUE" in an events file (blank lines and
// lines starting with # are skipped).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovtool {

struct PinAssignment {
  std::string pin;    // as typed: name or index
  std::string value;  // as typed
};

struct PinChangeRequest {
  std::string time;  // as typed: frames, or seconds with "s"
  PinAssignment assignment;
  std::string origin;  // "--at" or "FILE:LINE", for error messages
};

/** "PIN=VALUE", split at the first "="; throws
 *  UsageError when there is none. */
PinAssignment ParseAssignment(const std::string& text, const std::string& option);

/** Every change in `path`; throws UsageError naming the line at fault. */
std::vector<PinChangeRequest> ReadEventsFile(const std::string& path);

}  // namespace ovtool
