// The built module libraries, loaded once per run and kept loaded, as the host
// keeps a library while it has instances.
#pragma once

#include "ModuleLibrary.h"

namespace ovbench {

/** Ends the run with a message when the library cannot be loaded. */
const ovhost::ModuleLibrary& PulseTrainLibrary();
const ovhost::ModuleLibrary& SamplerLibrary();

}  // namespace ovbench
