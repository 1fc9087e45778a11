// What a companion may take: the longest a single call into the module may
// last, and the memory the companion may claim. Every command that runs a
// library takes the same two options, read before the command's own.
#pragma once

#include <string>
#include <vector>

namespace ovtool {

struct CompanionLimits {
  /** The longest one call into the module (loading, main, a dispatch, one
   *  Process) may last before the module counts as hung. A spinning module
   *  thus fails each check of a validate in seconds, not at the check's end. */
  int call_seconds = 10;
  /** The memory a companion may claim (its data, heap and anonymous maps),
   *  in MiB; 0 for no limit. Every instance of every check fits many times.
   *  The wasm32 companion holds a module's memory to it, and node's own data
   *  gets the 4 GiB a module's memory can hold on top. */
  int memory_megabytes = 2048;
};

/** The limits of this run. */
CompanionLimits& Limits();

/** Takes --time-limit SECONDS and --memory-limit MIB out of `arguments`
 *  into Limits(); throws UsageError for a bad value. */
std::vector<std::string> TakeLimitOptions(const std::vector<std::string>& arguments);

/** The two options, for every command's help. */
extern const char kLimitsHelp[];

}  // namespace ovtool
