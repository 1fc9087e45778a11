/*
 * Steps forward through an argument list. Option consumes a matching name and remembers any
 * attached value, which Value then returns in place of the next argument.
 */
#include "ArgumentCursor.h"

#include "UsageError.h"

namespace ovtool {

// Does not check the index, so Done() must be false.
std::string ArgumentCursor::Take() { return m_arguments[m_next++]; }

bool ArgumentCursor::NextIsOption() const {
  return !Done() && m_arguments[m_next].size() > 1 && m_arguments[m_next][0] == '-' &&
         m_arguments[m_next] != "-";
}

bool ArgumentCursor::Option(const std::string& name) {
  if (Done()) return false;
  const std::string& next = m_arguments[m_next];
  if (next == name) {
    m_has_attached = false;
  } else if (next.compare(0, name.size() + 1, name + "=") == 0) {
    m_has_attached = true;
    // For "--rate", the argument "--rate=48000" leaves "48000", while "--rates" does not match.
    m_attached = next.substr(name.size() + 1);
  } else {
    return false;
  }
  m_option = name;
  ++m_next;
  return true;
}

std::string ArgumentCursor::Value() {
  if (m_has_attached) {
    m_has_attached = false;
    return m_attached;
  }
  if (Done()) throw UsageError("option " + m_option + " needs a value");
  return Take();
}

std::string ArgumentCursor::Operand(const std::string& what) {
  if (Done()) throw UsageError("option " + m_option + " needs " + what);
  return Take();
}

}  // namespace ovtool
