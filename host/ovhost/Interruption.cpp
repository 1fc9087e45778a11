/*
 * The signal handler only sets a flag, of a type the standard lets handlers write; callers poll
 * it.
 */
#include "Interruption.h"

#include <csignal>

namespace ovtool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void RaiseFlag(int) { g_interrupted = 1; }

}  // namespace

void CatchInterruptions() {
  std::signal(SIGINT, RaiseFlag);
  std::signal(SIGTERM, RaiseFlag);
}

bool InterruptionRequested() { return g_interrupted != 0; }

}  // namespace ovtool
