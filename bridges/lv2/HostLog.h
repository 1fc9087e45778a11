// The host's log (log:log), where the host offers one, for what the plug-in
// refuses off the audio thread: a saved take or a sound file it will not
// load, and why. Without the feature the messages go to standard error.
// Never used inside run().
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <string>

namespace ovlv2 {

class HostLog {
 public:
  /** Takes log:log from `features`; `map` may be null (then standard error). */
  void Attach(const LV2_Feature* const* features, const LV2_URID_Map* map);

  void Error(const std::string& message) const;
  void Warning(const std::string& message) const;

 private:
  mutable LV2_Log_Logger m_logger{};  // lv2_log_* take it by non-const pointer
};

}  // namespace ovlv2
