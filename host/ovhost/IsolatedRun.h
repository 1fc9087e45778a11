// Runs one validation check in a child process, so a module that crashes,
// aborts on an assertion or hangs fails that check instead of ending the
// validation. The check can leave notes on where it is, which the failure
// message then names.
#pragma once

#include <functional>
#include <string>

namespace ovtool {

struct CheckOutcome {
  bool passed = false;
  std::string detail;  // what differed, or what was covered
};

class CheckProgress {
 public:
  explicit CheckProgress(int fd) : m_fd(fd) {}
  /** Records what the check is doing now ("NaN inputs", "rate 44100 block 17"). */
  void Note(const std::string& stage);

 private:
  int m_fd;  // the pipe to the parent; -1 when not isolated
};

using Check = std::function<CheckOutcome(CheckProgress&)>;

/** Runs `check` in a child process; it fails when the child does not finish
 *  within `timeout_seconds` or ends without reporting. */
CheckOutcome RunIsolated(const Check& check, int timeout_seconds);

}  // namespace ovtool
