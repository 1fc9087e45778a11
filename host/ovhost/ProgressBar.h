// A progress bar on standard error for renders that take a while: it appears
// only when standard error is a terminal and the render has run for about a
// second, and it is wiped when the render ends.
#pragma once

#include <chrono>
#include <cstdint>

namespace ovtool {

class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total);
  ~ProgressBar() { Finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(uint64_t done);
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t m_total;
  bool m_enabled;        // standard error is a terminal
  bool m_shown = false;  // something is drawn and must be wiped
  Clock::time_point m_start;
  Clock::time_point m_last_draw;
};

}  // namespace ovtool
