// Resolves what the user asked of a render against the module's pin table:
// opens the input files, picks rate, block size and length, turns sources and
// pin changes into feeds and timed PinUpdates, and opens the outputs, so
// every mistake is found before the first block.
#pragma once

#include "ModuleDescription.h"
#include "RenderArguments.h"
#include "RenderPlan.h"

namespace ovtool {

/** Throws UsageError naming what is wrong. */
RenderPlan PlanRender(const RenderArguments& arguments, const ModuleDescription& module);

}  // namespace ovtool
