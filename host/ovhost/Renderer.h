// Drives one module instance through a render as the host application does:
// set the rate and block size, open, then block by block queue the updates
// due in the block, fill the input buffers, process, and pass the outputs on.
#pragma once

#include "ModuleDescription.h"
#include "ModuleLibrary.h"
#include "RenderPlan.h"
#include "RequestLog.h"
#include "WaveformPlot.h"

namespace ovtool {

struct RenderStatistics {
  uint64_t frames = 0;
  uint64_t blocks = 0;
  double process_seconds = 0.0;  // wall time spent in the module's process entry
};

/** Renders `plan` through a new instance; outputs and the plot (when given)
 *  receive every block. Requests go to `log`. */
RenderStatistics Render(const ovhost::ModuleLibrary& library, const ModuleDescription& module,
                        RenderPlan& plan, WaveformPlot* plot, RequestLog& log);

}  // namespace ovtool
