/*
 * Counts the module's requests under a key of code, pin and status, and can also keep each one and
 * pass it to a listener. Add does the recording; Summary later turns the counts, and any kept
 * requests, into text, taking pin names from the module description.
 */
#include "RequestLog.h"

#include <cinttypes>
#include <cstdio>

#include "HostCodeName.h"

namespace ovtool {

namespace {

// For these two codes the request's index is a pin number; Add drops the index of other codes from
// the key.
bool NamesPin(int code) { return code == kHostReportPinStatus || code == kHostForwardPinValue; }

bool IsKnownCode(int code) {
  return NamesPin(code) || code == kHostGetSampleClock || code == kHostRequestSleep ||
         code == kHostGetPinCount;
}

// The index comes from the module, so one outside the pin table gets a bare number instead of a
// name.
std::string PinLabel(int index, const ModuleDescription& module) {
  std::string label = "pin " + std::to_string(index);
  if (index >= 0 && index < static_cast<int>(module.pins.size())) {
    label += " " + Quoted(module.pins[static_cast<size_t>(index)].name);
  }
  return label;
}

}  // namespace

const char* RequestLog::CodeName(int code) { return ovhost::HostCodeName(code); }

const char* RequestLog::StatusName(int status) {
  switch (status) {
    case kPinStatic:
      return "Static";
    case kPinOneOff:
      return "OneOff";
    case kPinStreaming:
      return "Streaming";
    default:
      return "unknown status";
  }
}

void RequestLog::Add(const ovhost::HostRequest& request) {
  ++m_total;
  const int pin = NamesPin(request.code) ? request.index : -1;
  // Forwarded values are left out of the key, so a pin forwarding 100 different values still makes
  // one counted line.
  const int status = request.code == kHostReportPinStatus ? request.value : -1;
  ++m_counts[{request.code, pin, status}];
  // Without m_keep_each only the counts grow, which keeps memory small however many requests a
  // long render brings.
  if (m_keep_each) m_each.push_back(request);
  if (m_listener) m_listener(request);
}

std::string RequestLog::Line(const ovhost::HostRequest& request,
                             const ModuleDescription& module) const {
  char text[160];
  switch (request.code) {
    case kHostReportPinStatus:
      // For this request the ptr field carries the time, hence the pointer-sized format.
      std::snprintf(text, sizeof text, "ReportPinStatus %s: %s (%d) at time %" PRIuPTR,
                    PinLabel(request.index, module).c_str(), StatusName(request.value),
                    request.value, request.ptr);
      break;
    case kHostForwardPinValue:
      std::snprintf(text, sizeof text, "ForwardPinValue %s: value %d",
                    PinLabel(request.index, module).c_str(), request.value);
      break;
    case kHostGetSampleClock:
    case kHostGetPinCount:
    case kHostRequestSleep:
      std::snprintf(text, sizeof text, "%s", CodeName(request.code));
      break;
    default:
      std::snprintf(text, sizeof text, "request %d: index %d, value %d", request.code,
                    request.index, request.value);
  }
  return text;
}

std::string RequestLog::Summary(const ModuleDescription& module) const {
  std::string summary = "host requests: " + std::to_string(m_total) + "\n";
  // The map is ordered by its key, so lines come out by code, then pin, then status, not by
  // arrival.
  for (const auto& [key, count] : m_counts) {
    const auto& [code, pin, status] = key;
    // Unknown codes are shown by number, so they remain distinguishable in the summary.
    std::string what = IsKnownCode(code) ? CodeName(code) : "request " + std::to_string(code);
    if (pin >= 0) what += " " + PinLabel(pin, module);
    if (code == kHostReportPinStatus) what += ": " + std::string(StatusName(status));
    char line[200];
    std::snprintf(line, sizeof line, "  %8zu  %s\n", count, what.c_str());
    summary += line;
  }
  if (m_keep_each) {
    summary += "each request (by the start of the block it came in):\n";
    for (const ovhost::HostRequest& request : m_each) {
      summary +=
          "  block at " + std::to_string(request.host_clock) + ": " + Line(request, module) + "\n";
    }
  }
  return summary;
}

}  // namespace ovtool
