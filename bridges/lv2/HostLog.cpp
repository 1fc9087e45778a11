#include "HostLog.h"

#include <cstring>

namespace ovlv2 {

void HostLog::Attach(const LV2_Feature* const* features, const LV2_URID_Map* map) {
  LV2_Log_Log* log = nullptr;
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, LV2_LOG__log) == 0) log = static_cast<LV2_Log_Log*>((*f)->data);
  }
  // Without a map the host's log cannot be told the message's type.
  lv2_log_logger_init(&m_logger, const_cast<LV2_URID_Map*>(map), map != nullptr ? log : nullptr);
}

void HostLog::Error(const std::string& message) const {
  lv2_log_error(&m_logger, "%s\n", message.c_str());
}

void HostLog::Warning(const std::string& message) const {
  lv2_log_warning(&m_logger, "%s\n", message.c_str());
}

}  // namespace ovlv2
