// What ovhost does with a library its companion runs: the description, a
// render instance whose blocks cross the pipe, and a validation check run
// in a companion of its own, with the outcomes an isolated check has.
#pragma once

#include <memory>
#include <string>

#include "CheckOutcome.h"
#include "LibraryKind.h"
#include "ModuleDescription.h"
#include "Renderer.h"

namespace ovtool {

ModuleDescription DescribeInCompanion(LibraryKind kind, const std::string& path);

/** Starts a companion for a render and reads the description it sends. */
std::unique_ptr<RenderInstance> CompanionRenderInstance(LibraryKind kind, const std::string& path,
                                                        ModuleDescription* module);

/** Check `name` in a new companion, within `timeout_seconds` of its start. */
CheckOutcome RunCheckInCompanion(LibraryKind kind, const std::string& path, const std::string& name,
                                 uint64_t seed, int runs, int timeout_seconds);

}  // namespace ovtool
