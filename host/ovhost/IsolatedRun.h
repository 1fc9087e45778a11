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
  /** Where the notes go: the pipe to the parent of an isolated check, or a
   *  companion's channel to ovhost. */
  using Sink = std::function<void(const std::string&)>;
  explicit CheckProgress(Sink sink) : m_sink(std::move(sink)) {}
  /** Records what the check is doing now ("NaN inputs", "rate 44100 block 17"). */
  void Note(const std::string& stage) {
    if (m_sink) m_sink(stage);
  }

 private:
  Sink m_sink;
};

using Check = std::function<CheckOutcome(CheckProgress&)>;

/** Runs `check` in a child process; it fails when the child does not finish
 *  within `timeout_seconds` or ends without reporting. */
CheckOutcome RunIsolated(const Check& check, int timeout_seconds);

}  // namespace ovtool
