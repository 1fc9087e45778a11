// A small streaming JSON writer for the tool's --json output: objects, arrays,
// strings escaped as JSON requires, numbers that read back exactly.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ovtool {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : m_out(out) {}
  ~JsonWriter();

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  /** The key of the next member; objects only. */
  JsonWriter& Key(const std::string& key);
  JsonWriter& String(const std::string& value);
  JsonWriter& Number(double value);
  JsonWriter& Integer(long long value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  static std::string Escaped(const std::string& text);

 private:
  void BeforeValue();

  std::ostream& m_out;
  std::vector<bool> m_has_member;  // per open container: something written already
  bool m_after_key = false;        // a key was written; its value comes next
};

}  // namespace ovtool
