// A JSON document read with the place of every value kept, so that what a
// patch file gets wrong can be named by line and column as well as by its
// path in the document ("cables[2].to").
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ovtool {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0.0;
  /** A string's text; a number's text as written, so "0.25" reaches the pin
   *  parsers exactly as it would from the command line. */
  std::string text;
  std::vector<JsonValue> items;                            // an array's
  std::vector<std::pair<std::string, JsonValue>> members;  // an object's, in file order
  int line = 1;                                            // where the value starts
  int column = 1;

  /** The member named `key`, null when there is none. */
  const JsonValue* Find(const std::string& key) const;
  /** "a string", "a number", ... for messages. */
  static const char* KindName(Kind kind);
};

/** A document that is not JSON: the message says what was expected where. */
class JsonSyntaxError : public std::runtime_error {
 public:
  JsonSyntaxError(int line, int column, const std::string& message)
      : std::runtime_error(message), m_line(line), m_column(column) {}
  int Line() const { return m_line; }
  int Column() const { return m_column; }

 private:
  int m_line, m_column;
};

/** Parses one JSON document (RFC 8259; a duplicate member name is an error,
 *  as it is in a patch file always a mistake). */
JsonValue ParseJson(const std::string& text);

}  // namespace ovtool
