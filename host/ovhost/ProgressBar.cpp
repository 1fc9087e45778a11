/*
 * Draws a one-line progress bar on standard error, redrawn in place with a carriage return. Update
 * may be called for every block, since it limits its own drawing; Finish wipes the bar and does
 * nothing when none is shown.
 */
#include "ProgressBar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ovtool {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;

}  // namespace

// A total of 0 becomes 1 to keep the division in Update defined.
ProgressBar::ProgressBar(uint64_t total)
    : m_total(total > 0 ? total : 1),
      m_enabled(isatty(STDERR_FILENO) == 1),
      m_start(Clock::now()),
      m_last_draw(m_start) {}

void ProgressBar::Update(uint64_t done) {
  if (!m_enabled) return;
  const Clock::time_point now = Clock::now();
  if (now - m_start < kQuietStart || now - m_last_draw < kRedrawEvery) return;
  m_last_draw = now;
  const double fraction = static_cast<double>(done) / static_cast<double>(m_total);
  // With 24000 of 96000 frames done the fraction is 0.25: 10 marks, 30 dots and 25%.
  const int filled = static_cast<int>(fraction * kBarWidth);
  const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(stderr, "\rrendering [%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100.0));
  std::fflush(stderr);
  m_shown = true;
}

void ProgressBar::Finish() {
  if (!m_shown) return;
  // Overwrites with 60 blanks, enough for the 57 characters of a full line.
  std::fprintf(stderr, "\r%*s\r", kBarWidth + 20, "");
  std::fflush(stderr);
  m_shown = false;
}

}  // namespace ovtool
