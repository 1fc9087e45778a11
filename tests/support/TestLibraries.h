// The built module libraries under test, loaded once per test program and
// kept loaded, as the host keeps a library while it has instances.
#pragma once

#include <string>

#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace ovtest {

const ovhost::ModuleLibrary& PulseTrainLibrary();
const ovhost::ModuleLibrary& SamplerLibrary();
const ovhost::ModuleLibrary& TestModuleLibrary();

/** Path of a built library, by its target name (pulse_train, sampler, ov_test_module). */
std::string LibraryPath(const std::string& name);

/** Float from bits and back, for exact comparisons. */
float FloatFromBits(uint32_t bits);
uint32_t BitsOf(float value);

}  // namespace ovtest
