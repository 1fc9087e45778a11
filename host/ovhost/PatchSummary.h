// What `ovhost patch` prints when it is done, in the form of `render`'s
// summary: each instance with what feeds its inputs (sources and cables) and
// where its outputs went, the processing order, frames and real-time factor,
// and each instance's host requests.
#pragma once

#include <string>
#include <vector>

#include "PatchPlan.h"
#include "RenderSummary.h"
#include "RequestLog.h"

namespace ovtool {

void PrintPatchSummary(const PatchPlan& plan, const std::vector<std::string>& output_paths,
                       const std::string& plot_path, const RenderStatistics& statistics,
                       const std::vector<const RequestLog*>& logs);

}  // namespace ovtool
