// What a module asked of the host during a render: every HostCallback request
// counted by kind and pin, and listed with its time when asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "HostedModule.h"
#include "ModuleDescription.h"

namespace ovtool {

class RequestLog {
 public:
  explicit RequestLog(bool keep_each) : m_keep_each(keep_each) {}

  void Add(const ovhost::HostRequest& request);
  /** Also shows every request added from here on to `listener`. */
  void Listen(std::function<void(const ovhost::HostRequest&)> listener) {
    m_listener = std::move(listener);
  }
  /** Counted lines, then (when kept) one line per request with its time. */
  std::string Summary(const ModuleDescription& module) const;
  size_t Total() const { return m_total; }

  static const char* CodeName(int code);
  static const char* StatusName(int status);

 private:
  std::string Line(const ovhost::HostRequest& request, const ModuleDescription& module) const;

  bool m_keep_each;
  size_t m_total = 0;
  // (code, pin, status) -> count; pin and status are -1 where they mean nothing.
  std::map<std::tuple<int, int, int>, size_t> m_counts;
  std::vector<ovhost::HostRequest> m_each;
  std::function<void(const ovhost::HostRequest&)> m_listener;  // may be empty
};

}  // namespace ovtool
