// The order a patch's instances run in within a block. An instance runs after
// every instance whose outputs it is cabled from, so a signal crosses any
// number of cables in the block it is made. Where cables form a loop, no such
// order exists: the loop is opened at the instance that comes first in the
// patch file, and its cables from instances not yet run carry the block
// before (a delay of one block).
#pragma once

#include <vector>

#include "PatchPlan.h"

namespace ovtool {

/** Fills `plan.order` and marks the delayed cables. */
void OrderInstances(PatchPlan& plan);

}  // namespace ovtool
