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

}  // namespace ovtool
