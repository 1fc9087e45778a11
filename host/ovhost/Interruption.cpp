#include "Interruption.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace ovtool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

// The groups to kill, in slots a signal handler can read without a lock:
// a command runs a handful of companions at once (a patch, one per instance).
constexpr int kMostGroups = 256;
std::atomic<pid_t> g_groups[kMostGroups];

void Interrupt(int) {
  g_interrupted = 1;
  for (std::atomic<pid_t>& group : g_groups) {
    const pid_t pid = group.load();
    if (pid > 0) kill(-pid, SIGKILL);
  }
}

}  // namespace

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = Interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a wait in progress returns at once
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

bool InterruptionRequested() { return g_interrupted != 0; }

void KillOnInterruption(pid_t group) {
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

void ForgetOnInterruption(pid_t group) {
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t mine = group;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

}  // namespace ovtool
