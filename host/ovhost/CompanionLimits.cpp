/*
 * Holds the limits of the run and takes their two options out of a command line. TakeLimitOptions
 * writes the values into the one object Limits returns and hands back the other arguments in their
 * order for the command's own parsing.
 */
#include "CompanionLimits.h"

#include "ArgumentCursor.h"
#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

const char kLimitsHelp[] =
    "\n"
    "Limits (the library runs in a companion process of its kind):\n"
    "  --time-limit SECONDS      the longest one call into the module may last\n"
    "                            (loading, main, Open, one Process, Close; default 10)\n"
    "  --memory-limit MIB        the memory the companion may claim (default 2048;\n"
    "                            0: no limit); for a wasm32 library, the memory the\n"
    "                            module may grow to, with node's own on top\n"
    "  A module that spins, crashes, ends its process or outgrows the memory limit\n"
    "  fails with the call it was in; ovhost never runs a library in its own process.\n";

CompanionLimits& Limits() {
  static CompanionLimits limits;
  return limits;
}

namespace {

// Accepts least and most themselves. The range is checked as long long, so a value too large for
// int is refused before the cast could change it.
int TakeNumber(const std::string& option, const std::string& text, long long least,
               long long most) {
  const std::optional<long long> value = ParseInteger(text);
  if (!value || *value < least || *value > most) {
    throw UsageError("bad " + option + " '" + text + "' (a whole number, " +
                     std::to_string(least) + " to " + std::to_string(most) + ")");
  }
  return static_cast<int>(*value);
}

}  // namespace

std::vector<std::string> TakeLimitOptions(const std::vector<std::string>& arguments) {
  std::vector<std::string> rest;
  ArgumentCursor cursor(arguments);
  while (!cursor.Done()) {
    // The options may stand anywhere among the arguments, and a repeated one overwrites the
    // earlier value.
    if (cursor.Option("--time-limit")) {
      Limits().call_seconds = TakeNumber("--time-limit", cursor.Value(), 1, 3600);
    } else if (cursor.Option("--memory-limit")) {
      // Zero is allowed here, as it means no limit; the top, 1 << 20 MiB, is 1 TiB.
      Limits().memory_megabytes = TakeNumber("--memory-limit", cursor.Value(), 0, 1 << 20);
    } else {
      rest.push_back(cursor.Take());
    }
  }
  return rest;
}

}  // namespace ovtool
