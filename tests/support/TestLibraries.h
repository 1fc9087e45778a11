// The built module libraries under test, loaded once per test program and
// kept loaded, as the host keeps a library while it has instances.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "HostedModule.h"
#include "ModuleLibrary.h"

namespace ovtest {

const ovhost::ModuleLibrary& PulseTrainLibrary();
const ovhost::ModuleLibrary& SamplerLibrary();
/** The Sampler built to play on the baseline (SSE2) kernel set alone. */
const ovhost::ModuleLibrary& SamplerBaselineKernelsLibrary();
const ovhost::ModuleLibrary& TestModuleLibrary();

/** Path of a built library, by its target name (pulse_train, sampler,
 *  sampler_baseline_kernels, ov_test_module). */
std::string LibraryPath(const std::string& name);

/** Whether the test program runs under qemu-user, as the cross builds'
 *  suites for other processors do: the process the kernel sees is the
 *  emulator's (its /proc/self/comm names it), which translates the guest's
 *  code into memory of its own and keeps some of the kernel's limits from
 *  the guest. */
bool RunsUnderEmulator();

/** Float from bits and back, for exact comparisons. Inline on purpose: the
 *  32-bit x86 calling convention returns a float through the x87 unit, whose
 *  load quiets a signaling NaN, so an out-of-line FloatFromBits(0x7F800001)
 *  would hand a test 0x7FC00001 there. */
inline float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace ovtest
