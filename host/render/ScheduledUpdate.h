// A pin change the host sends as a PinUpdate event, stamped with its sample
// time: what a render plans and what the validation checks schedule.
#pragma once

#include <cstdint>

namespace ovtool {

/** A PinUpdate the host sends, stamped with its sample time. */
struct ScheduledUpdate {
  uint64_t time;
  int pin;
  int32_t status;  // PinStatus
  int32_t value;
};

}  // namespace ovtool
