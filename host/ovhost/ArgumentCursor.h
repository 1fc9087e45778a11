// Walks a subcommand's arguments: options as "--name value" or "--name=value",
// and positional arguments in between.
#pragma once

#include <string>
#include <vector>

namespace ovtool {

class ArgumentCursor {
 public:
  explicit ArgumentCursor(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {}

  bool Done() const { return m_next >= m_arguments.size(); }
  /** The next argument, taken. */
  std::string Take();
  /** True, and takes it, when the next argument is option `name`; a value
   *  attached with "=" is kept for Value(). */
  bool Option(const std::string& name);
  /** The value of the option just matched; throws UsageError when missing. */
  std::string Value();
  /** The next argument, for options that take two ("--at TIME PIN=VALUE"). */
  std::string Operand(const std::string& what);
  bool NextIsOption() const;

 private:
  std::vector<std::string> m_arguments;
  size_t m_next = 0;
  std::string m_option;         // the option matched last
  bool m_has_attached = false;  // it came as "--name=value"
  std::string m_attached;
};

}  // namespace ovtool
