// What `ovhost render` prints when it is done: the module, what fed each input
// and where each output went, frames and real-time factor, and the host
// requests the module made.
#pragma once

#include <string>

#include "ModuleDescription.h"
#include "RenderPlan.h"
#include "Renderer.h"
#include "RequestLog.h"

namespace ovtool {

void PrintRenderSummary(const std::string& library_path, const ModuleDescription& module,
                        const RenderPlan& plan, const RenderStatistics& statistics,
                        const RequestLog& log);

/** "rendered N frames (T s at R Hz) in B blocks of N: P s processing, F": the
 *  line every render ends its summary with. */
void PrintRenderedLine(const RenderStatistics& statistics, double sample_rate, int block);

}  // namespace ovtool
