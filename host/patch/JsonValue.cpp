/*
 * Parses JSON text into a tree of JsonValue by recursive descent, with no separate token pass.
 * Document reads one value; Value picks a reader by the first character, and Object and Array call
 * Value again for what they contain. All of them share one read position, which Advance moves
 * together with the line and column, so an error can name its place. The first mistake throws
 * JsonSyntaxError and no partial tree is returned.
 */
#include "JsonValue.h"

#include <cstdlib>

namespace ovtool {

namespace {

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : m_text(text) {}

  JsonValue Document() {
    SkipBlanks();
    JsonValue value = Value(0);
    SkipBlanks();
    if (m_at < m_text.size()) Fail("expected the end of the document after the value");
    return value;
  }

 private:
  // Deep enough for any patch, shallow enough that the reader's own stack is safe.
  static constexpr int kDeepest = 64;

  // Reports the reader's present place, so callers check a character before advancing past it
  // where the message should point at it.
  [[noreturn]] void Fail(const std::string& message) const {
    throw JsonSyntaxError(m_line, m_column, message);
  }

  // The '\0' at the end matches no character the grammar looks for, which spares the callers a
  // bounds check. A real zero byte in the text looks the same, so only AtEnd can tell the end for
  // certain.
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  bool AtEnd() const { return m_at >= m_text.size(); }

  void Advance() {
    if (m_text[m_at] == '\n') {
      ++m_line;
      m_column = 1;
    } else if ((static_cast<unsigned char>(m_text[m_at]) & 0xC0) != 0x80) {
      ++m_column;  // a column per character, not per UTF-8 byte
    }
    ++m_at;
  }

  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      Advance();
    }
  }

  void Expect(char wanted, const char* what) {
    if (Peek() != wanted) Fail(std::string("expected ") + what);
    Advance();
  }

  JsonValue Value(int depth) {
    // The outermost value has depth 0 and depth 64 is still accepted, so 65 values can be nested.
    if (depth > kDeepest) Fail("nested too deeply");
    JsonValue value;
    // Noted before anything is read, so the place is that of the value's first character.
    value.line = m_line;
    value.column = m_column;
    const char c = Peek();
    if (c == '{') {
      value.kind = JsonValue::Kind::kObject;
      Object(value, depth);
    } else if (c == '[') {
      value.kind = JsonValue::Kind::kArray;
      Array(value, depth);
    } else if (c == '"') {
      value.kind = JsonValue::Kind::kString;
      value.text = String();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      value.kind = JsonValue::Kind::kNumber;
      Number(value);
    } else if (Word("true")) {
      value.kind = JsonValue::Kind::kBool;
      value.boolean = true;
      value.text = "true";
    } else if (Word("false")) {
      value.kind = JsonValue::Kind::kBool;
      value.text = "false";
    } else if (Word("null")) {
      value.kind = JsonValue::Kind::kNull;
    } else if (AtEnd()) {
      Fail("expected a value, found the end of the document");
    } else {
      Fail(std::string("expected a value (an object, array, string, number, true, false or "
                       "null), found '") +
           c + "'");
    }
    return value;
  }

  // Consumes the word only if it matches in full. What follows is not examined: in `truex` the
  // word is read, and the x then fails in the caller.
  bool Word(const char* word) {
    size_t length = 0;
    while (word[length] != '\0') ++length;
    if (m_text.compare(m_at, length, word) != 0) return false;
    for (size_t i = 0; i < length; ++i) Advance();
    return true;
  }

  void Object(JsonValue& value, int depth) {
    Advance();  // {
    SkipBlanks();
    if (Peek() == '}') {
      Advance();
      return;
    }
    while (true) {
      // Also reached after a comma, so a trailing comma as in `{"a":1,}` fails here for want of a
      // name.
      SkipBlanks();
      if (Peek() != '"') Fail("expected a member name in double quotes");
      // Kept because String moves past the name, and the duplicate error should point at its
      // start.
      const int line = m_line, column = m_column;
      std::string key = String();
      if (value.Find(key) != nullptr) {
        throw JsonSyntaxError(line, column, "the member \"" + key + "\" is given twice");
      }
      SkipBlanks();
      Expect(':', "':' after the member name");
      SkipBlanks();
      JsonValue member = Value(depth + 1);
      value.members.emplace_back(std::move(key), std::move(member));
      SkipBlanks();
      if (Peek() == ',') {
        Advance();
        continue;
      }
      Expect('}', "',' or '}' after the member");
      return;
    }
  }

  void Array(JsonValue& value, int depth) {
    Advance();  // [
    SkipBlanks();
    if (Peek() == ']') {
      Advance();
      return;
    }
    while (true) {
      SkipBlanks();
      // After a trailing comma, as in `[1,]`, Value meets the bracket and fails.
      value.items.push_back(Value(depth + 1));
      SkipBlanks();
      if (Peek() == ',') {
        Advance();
        continue;
      }
      Expect(']', "',' or ']' after the item");
      return;
    }
  }

  void Number(JsonValue& value) {
    const size_t start = m_at;
    if (Peek() == '-') Advance();
    // A leading zero stands alone: `01` is read as 0, and the caller then rejects the 1.
    if (Peek() == '0') {
      Advance();
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') Advance();
    } else {
      Fail("expected a digit");
    }
    if (Peek() == '.') {
      Advance();
      if (!(Peek() >= '0' && Peek() <= '9')) Fail("expected a digit after '.'");
      while (Peek() >= '0' && Peek() <= '9') Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      if (!(Peek() >= '0' && Peek() <= '9')) Fail("expected a digit in the exponent");
      while (Peek() >= '0' && Peek() <= '9') Advance();
    }
    value.text = m_text.substr(start, m_at - start);
    // The syntax was checked above, so strtod takes the whole text. A number too large for a
    // double, such as 1e999, becomes infinity, while the text keeps it as written.
    value.number = std::strtod(value.text.c_str(), nullptr);
  }

  // The first byte's high bits give the sequence length, and each later byte carries six bits of
  // the code. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
  static void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  unsigned long Hex4() {
    unsigned long code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Peek();
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        Fail("expected four hexadecimal digits after \\u");
      }
      // Each digit shifts the earlier ones up by four bits, so 00e9 gives 14 * 16 + 9 = 233.
      code = code * 16 + static_cast<unsigned long>(digit);
      Advance();
    }
    return code;
  }

  // Expects the reader to be at the opening quote and leaves it just after the closing one.
  std::string String() {
    Advance();  // "
    std::string out;
    while (true) {
      if (AtEnd()) Fail("the string is not closed");
      const char c = Peek();
      if (c == '"') {
        Advance();
        return out;
      }
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
      // taken for control characters. They are copied unchanged below.
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        Advance();
        continue;
      }
      Advance();
      const char escape = Peek();
      // Must precede the Advance, which may not be called at the end of the text.
      if (AtEnd()) Fail("the string is not closed");
      Advance();
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned long code = Hex4();
          if (code >= 0xD800 && code < 0xDC00) {
            Expect('\\', "the second \\u of a surrogate pair");
            Expect('u', "the second \\u of a surrogate pair");
            const unsigned long low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("expected a low surrogate after a high one");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            Fail("a low surrogate without a high one before it");
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          Fail(std::string("unknown escape '\\") + escape + "'");
      }
    }
  }

  // Only a reference, so the text must outlive the reader; ParseJson uses the reader up within a
  // single expression.
  const std::string& m_text;
  size_t m_at = 0;  // the next byte to read
  int m_line = 1;
  int m_column = 1;
};

}  // namespace

// A linear search, which also returns null for values that are not objects, as their member list
// is empty. The pointer refers into `members` and is invalidated when that vector grows.
const JsonValue* JsonValue::Find(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

const char* JsonValue::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "true or false";
    case Kind::kNumber:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kArray:
      return "an array";
    case Kind::kObject:
      return "an object";
  }
  // Reached only for a number outside the enumeration.
  return "a value";
}

JsonValue ParseJson(const std::string& text) { return JsonReader(text).Document(); }

}  // namespace ovtool
