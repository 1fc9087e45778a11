/*
 * Forks a child that runs the check and sends stage notes and a final outcome as text lines
 * through a pipe, while the parent reads them until the pipe closes or the deadline passes. The
 * parent then reaps the child and picks the result in order: timeout, death by signal, no report,
 * reported outcome. The last stage received is added to the first three messages.
 */
#include "IsolatedRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace ovtool {

namespace {

// The child's messages: one per line, "N" + a stage, "P" or "F" + the outcome.
void WriteLine(int fd, char kind, const std::string& text) {
  if (fd < 0) return;
  std::string line = std::string(1, kind);
  // A newline inside the text would end the message early, and the rest would be read as a message
  // of its own.
  for (const char c : text) line += (c == '\n' ? ' ' : c);
  line += '\n';
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = write(fd, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace

CheckOutcome RunIsolated(const Check& check, int timeout_seconds) {
  int channel[2];
  if (pipe(channel) != 0) return {false, "cannot create a pipe for the check"};
  // Text still in the stdio buffers would be copied into the child by fork and could be printed
  // twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return {false, "cannot start a process for the check"};
  }
  if (child == 0) {
    close(channel[0]);
    CheckProgress progress(
        [fd = channel[1]](const std::string& stage) { WriteLine(fd, 'N', stage); });
    CheckOutcome outcome;
    try {
      outcome = check(progress);
    } catch (const std::exception& error) {
      outcome = {false, std::string("the check stopped: ") + error.what()};
    }
    WriteLine(channel[1], outcome.passed ? 'P' : 'F', outcome.detail);
    close(channel[1]);
    _exit(0);  // no destructors or exit handlers of the parent's state
  }
  // While the parent holds a write end, read cannot report end of file after the child exits or
  // crashes.
  close(channel[1]);

  std::string received, stage;
  bool reported = false;
  CheckOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool timed_out = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so under 1 ms left counts as expired; poll thus gets a positive
    // timeout, as a negative one would wait forever.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd waiting{channel[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(channel[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child closed its end
    received.append(buffer, static_cast<size_t>(n));
    size_t end;
    // A read may end mid-line: "Nrate 44" stays in received until "100\n" arrives.
    while ((end = received.find('\n')) != std::string::npos) {
      const std::string line = received.substr(0, end);
      received.erase(0, end + 1);
      if (line.empty()) continue;
      if (line[0] == 'N') stage = line.substr(1);
      if (line[0] == 'P' || line[0] == 'F') {
        reported = true;
        outcome = {line[0] == 'P', line.substr(1)};
      }
    }
  }
  close(channel[0]);
  // Must precede waitpid, which would otherwise block on a hung child.
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string during = stage.empty() ? "" : " during " + stage;
  if (timed_out) {
    return {false, "did not finish within " + std::to_string(timeout_seconds) + " s" + during};
  }
  // Tested before the report, so a crash after a "P" line still fails the check.
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    return {false, "the module crashed" + during + " (signal " + std::to_string(signal_number) +
                       ", " + strsignal(signal_number) + ")"};
  }
  if (!reported) return {false, "the check ended without a result" + during};
  return outcome;
}

}  // namespace ovtool
