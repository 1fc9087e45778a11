// The host's log feature as the bridge tests offer it: every message the
// plug-in writes is kept with its type, for a test to read back.
#pragma once

#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct LogMessages {
  std::vector<std::pair<LV2_URID, std::string>> messages;
};

inline int LogVprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args) {
  char text[4096];
  const int written = std::vsnprintf(text, sizeof text, format, args);
  static_cast<LogMessages*>(handle)->messages.emplace_back(type, text);
  return written;
}

inline int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = LogVprintf(handle, type, format, args);
  va_end(args);
  return written;
}
