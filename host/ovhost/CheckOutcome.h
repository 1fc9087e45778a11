// What one validation check reports: its outcome, and notes on where it is
// as it goes. Each check runs in a companion process of its own, so a module
// that crashes, aborts on an assertion or hangs fails that check instead of
// ending the validation; the failure message then names the last note.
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
  /** Where the notes go: the companion's channel to ovhost. */
  using Sink = std::function<void(const std::string&)>;
  explicit CheckProgress(Sink sink) : m_sink(std::move(sink)) {}
  /** Records what the check is doing now ("NaN inputs", "rate 44100 block 17"). */
  void Note(const std::string& stage) {
    if (m_sink) m_sink(stage);
  }

 private:
  Sink m_sink;
};

}  // namespace ovtool
