// Ctrl-C or a termination request during a render: the render stops at the
// next block and unwinds, so no temporary output file stays behind.
#pragma once

namespace ovtool {

/** From here on SIGINT and SIGTERM only raise the flag below. */
void CatchInterruptions();
bool InterruptionRequested();

}  // namespace ovtool
