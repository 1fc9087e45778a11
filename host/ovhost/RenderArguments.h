// The options of `ovhost render` as the user typed them, before they are
// resolved against a module's pins.
#pragma once

#include <string>
#include <vector>

#include "PinChangeList.h"

namespace ovtool {

struct RenderArguments {
  std::string library_path;
  std::vector<PinAssignment> inputs;      // --in PIN=SOURCE
  std::vector<PinAssignment> settings;    // --set PIN=VALUE
  std::vector<PinAssignment> outputs;     // --out PIN=FILE
  std::vector<PinChangeRequest> changes;  // every --at, then each events file's lines
  std::vector<std::string> events_files;
  std::string rate, block, length;  // as typed; empty when not given
  std::string plot_path;            // empty: no plot
  bool verbose = false;
};

/** Throws UsageError for unknown options and missing values. */
RenderArguments ParseRenderArguments(const std::vector<std::string>& arguments);

}  // namespace ovtool
