// A fault in what the user asked for or supplied (an unknown pin, a bad value,
// an unreadable file, a library that will not load). The tool reports it on one
// line and ends with exit status 2, leaving no partial output behind.
#pragma once

#include <stdexcept>
#include <string>

namespace ovtool {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

/** Exit statuses of every subcommand. */
constexpr int kExitSuccess = 0;
constexpr int kExitCheckFailed = 1;  // validate: at least one check failed
constexpr int kExitUsageError = 2;   // bad arguments, unreadable input, load failure

}  // namespace ovtool
