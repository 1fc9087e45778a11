/*
 * Writes JSON straight to the stream as calls arrive, keeping one flag per open container to place
 * commas. Values, keys and opening brackets pass through BeforeValue first, while closing brackets
 * pop the flag. The caller must pair each Begin with its End and follow each Key with one value,
 * since nothing here checks it.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace ovtool {

JsonWriter::~JsonWriter() {
  // The final newline is written when no container is left open.
  if (m_has_member.empty()) m_out << "\n";
}

void JsonWriter::BeforeValue() {
  // The comma was settled when the key was written. For {"a":1,"b":2}, Key("b") writes the comma
  // and the 2 follows the colon directly.
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (!m_has_member.empty()) {
    if (m_has_member.back()) m_out << ",";
    m_has_member.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  m_out << "{";
  m_has_member.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  m_has_member.pop_back();
  m_out << "}";
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  m_out << "[";
  m_has_member.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  m_has_member.pop_back();
  m_out << "]";
  return *this;
}

JsonWriter& JsonWriter::Key(const std::string& key) {
  BeforeValue();
  m_out << Escaped(key) << ":";
  m_after_key = true;
  return *this;
}

JsonWriter& JsonWriter::String(const std::string& value) {
  BeforeValue();
  m_out << Escaped(value);
  return *this;
}

JsonWriter& JsonWriter::Number(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    m_out << "null";  // JSON has no infinities or NaN
    return *this;
  }
  char text[32];
  // 17 significant digits identify any double, so 0.1 is written as 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  m_out << text;
  return *this;
}

JsonWriter& JsonWriter::Integer(long long value) {
  BeforeValue();
  m_out << value;
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  m_out << (value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  m_out << "null";
  return *this;
}

std::string JsonWriter::Escaped(const std::string& text) {
  std::string escaped = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control characters below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        escaped += "\\\"";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", byte);
          escaped += code;
        } else {
          escaped += c;
        }
    }
  }
  return escaped + "\"";
}

}  // namespace ovtool
