/*
 * Sorts the command line of a render into lists of typed text. Nothing is checked against a module
 * here; pins, times and numbers stay strings until PlanRender resolves them. The one kind of file
 * it reads is the events file, whose lines join the --at changes.
 */
#include "RenderArguments.h"

#include "ArgumentCursor.h"
#include "UsageError.h"

namespace ovtool {

// Repeatable options append to their list, while --rate, --block, --length and --plot keep the
// last value given. The first argument that is no option is the library.
RenderArguments ParseRenderArguments(const std::vector<std::string>& arguments) {
  ArgumentCursor cursor(arguments);
  RenderArguments parsed;
  while (!cursor.Done()) {
    if (cursor.Option("--in")) {
      parsed.inputs.push_back(ParseAssignment(cursor.Value(), "--in"));
    } else if (cursor.Option("--set")) {
      parsed.settings.push_back(ParseAssignment(cursor.Value(), "--set"));
    } else if (cursor.Option("--at")) {
      PinChangeRequest change;
      change.time = cursor.Value();
      // --at takes two arguments, so the assignment is fetched as a second operand after the time.
      // The origin keeps the time for later messages, as in "--at 0.25s".
      change.assignment = ParseAssignment(cursor.Operand("TIME PIN=VALUE"), "--at");
      change.origin = "--at " + change.time;
      parsed.changes.push_back(change);
    } else if (cursor.Option("--events")) {
      parsed.events_files.push_back(cursor.Value());
    } else if (cursor.Option("--out")) {
      parsed.outputs.push_back(ParseAssignment(cursor.Value(), "--out"));
    } else if (cursor.Option("--rate")) {
      parsed.rate = cursor.Value();
    } else if (cursor.Option("--block")) {
      parsed.block = cursor.Value();
    } else if (cursor.Option("--length")) {
      parsed.length = cursor.Value();
    } else if (cursor.Option("--plot")) {
      parsed.plot_path = cursor.Value();
    } else if (cursor.Option("--verbose") || cursor.Option("-v")) {
      parsed.verbose = true;
    } else if (cursor.NextIsOption()) {
      throw UsageError("unknown option '" + cursor.Take() + "' (see ovhost render --help)");
    } else if (parsed.library_path.empty()) {
      parsed.library_path = cursor.Take();
    } else {
      throw UsageError("one library only, got '" + cursor.Take() + "' as well");
    }
  }
  if (parsed.library_path.empty()) throw UsageError("which library? (ovhost render LIB [options])");
  // Read after the loop, so changes from files stand behind every --at wherever --events was
  // typed.
  for (const std::string& path : parsed.events_files) {
    const std::vector<PinChangeRequest> from_file = ReadEventsFile(path);
    parsed.changes.insert(parsed.changes.end(), from_file.begin(), from_file.end());
  }
  return parsed;
}

}  // namespace ovtool
