// The checks `ovhost validate` runs, grouped by what they look at. Each runs
// in its own process (a companion) and draws its randomness from the seed,
// so a failure names the seed that reproduces it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CheckOutcome.h"
#include "ModuleDescription.h"
#include "ModuleLibrary.h"

namespace ovtool {

struct ValidationContext {
  const ovhost::ModuleLibrary& library;
  const ModuleDescription& module;
  uint64_t seed;  // randomness of the first run; run r uses seed + r
  int runs;       // repetitions of the randomised checks
};

struct CheckDefinition {
  std::string name;
  std::function<CheckOutcome(const ValidationContext&, CheckProgress&)> run;
  bool randomised;  // a failure names the seed
  int timeout_seconds;
  bool timed = false;  // measures the module's speed; left out with --no-timing
};

/** Properties, pin table, open/close cycles, rate and block-size changes,
 *  closing with events queued. */
std::vector<CheckDefinition> StructureChecks();
/** Every output written, inputs kept, nothing past the block, finite
 *  outputs: over the grid of rates and block sizes and random cuts. */
std::vector<CheckDefinition> BufferChecks();
/** Block-split invariance and independent instances. */
std::vector<CheckDefinition> InvarianceChecks();
/** Special inputs, denormal speed, heap use while processing. */
std::vector<CheckDefinition> RobustnessChecks();

/** Every check, in the order validate runs them; ovhost and its companions
 *  draw on the same list, so a check is named the same on both sides. */
std::vector<CheckDefinition> AllChecks();

/** The sample rates and block sizes of the grid. */
extern const double kGridRates[7];
extern const int kGridBlocks[10];

/** The first frame where two renders differ, "" when they agree bit for bit. */
std::string FirstDifference(const std::vector<std::vector<float>>& expected,
                            const std::vector<std::vector<float>>& actual,
                            const std::vector<int>& output_pins, const ModuleDescription& module,
                            const std::string& expected_name, const std::string& actual_name);

}  // namespace ovtool
