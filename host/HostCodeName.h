/** @file
 * The names of the requests a module sends its host, for logs and reports.
 */
#pragma once

#include "OvProtocol.h"

namespace ovhost {

/** The name of a #HostCode, or "unknown request". */
inline const char* HostCodeName(int code) {
  switch (code) {
    case kHostReportPinStatus:
      return "ReportPinStatus";
    case kHostForwardPinValue:
      return "ForwardPinValue";
    case kHostGetSampleClock:
      return "GetSampleClock";
    case kHostRequestSleep:
      return "RequestSleep";
    case kHostGetPinCount:
      return "GetPinCount";
    default:
      return "unknown request";
  }
}

}  // namespace ovhost
