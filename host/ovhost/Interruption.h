// Ctrl-C, a termination request or the terminal's hang-up: every companion
// running is killed at once, with whatever it started (its process group),
// and the command stops at its next wait and unwinds, so no temporary output
// file stays behind. A companion that outlives ovhost itself is ended by the
// kernel (CompanionProcess asks for its parent's death signal).
#pragma once

#include <sys/types.h>

namespace ovtool {

/** From here on SIGINT, SIGTERM and SIGHUP only kill the companions and
 *  raise the flag below. */
void CatchInterruptions();
bool InterruptionRequested();

/** The process groups to kill on an interruption: each companion's. */
void KillOnInterruption(pid_t group);
void ForgetOnInterruption(pid_t group);

}  // namespace ovtool
