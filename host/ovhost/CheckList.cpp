/*
 * Joins the four groups of checks into one list, the structure checks first, the others in fixed
 * order.
 */
#include "ValidationChecks.h"

namespace ovtool {

std::vector<CheckDefinition> AllChecks() {
  std::vector<CheckDefinition> checks = StructureChecks();
  for (const auto& group : {BufferChecks(), InvarianceChecks(), RobustnessChecks()}) {
    checks.insert(checks.end(), group.begin(), group.end());
  }
  return checks;
}

}  // namespace ovtool
