// The pipe between ovhost and a companion: the program of a library's own
// kind that hosts a module library for ovhost, which never loads one into
// its own process. ovhost starts it as
//
//   ovhost-companion VERSION describe LIB
//   ovhost-companion VERSION render LIB
//   ovhost-companion VERSION check LIB NAME SEED RUNS
//
// and the two exchange messages on the companion's standard input and
// output: a tag and a payload length (32-bit little-endian words), then the
// payload, made of little-endian integers, floats by their bits, texts and
// float arrays with their lengths in front. The companion speaks first
// (Hello). The environment's OVHOST_CALL_BOARD names a file of a page the
// companion maps and shows its calls into the module on (CallBoard.h), so
// ovhost times each call and knows where the module was when it failed.
// Each side reads the other's messages as outside input: every
// length, count and value is checked before it is used, and a message that
// fails a check ends the exchange with a ProtocolError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "ModuleDescription.h"

namespace ovtool {

/** Raised to 2 for any change in the messages below. */
constexpr uint32_t kCompanionProtocolVersion = 2;
/** The longest payload either side accepts: a block of 64 pins of 64 Ki frames. */
constexpr uint32_t kLongestPayload = 64u * 65536u * 4u + 4096u;

enum class MessageTag : uint32_t {
  // companion -> ovhost
  kHello = 1,        // u32 version, text kind ("linux-i686")
  kError = 2,        // text: why the companion cannot go on; it ends after this
  kDescription = 3,  // a ModuleDescription (describe and render)
  kStarted = 4,      // requests made while the module was set up and opened
  kProcessed = 5,    // f64 seconds in the process entry, requests, each audio output's frames
  kClosed = 6,       // requests made at Close
  kNote = 7,         // text: what the check is doing now
  kOutcome = 8,      // u32 passed (0 or 1), text detail
  kCrashed = 9,      // text: how the module ended the process ("exception 0xc0000005"; Windows)
  kOutOfMemory = 10, // u64 bytes asked for: the memory limit refused them; the companion ends
  // ovhost -> companion (render)
  kStart = 20,    // f32 rate, i32 block size
  kUpdate = 21,   // u32 time, i32 pin, i32 status, i32 value
  kProcess = 22,  // i32 frames, each audio input's frames
  kClose = 23,
};

/** A tag's name for messages: "Hello", "Processed"; "tag 77" for an unknown one. */
std::string TagName(uint32_t tag);
/** True for the tags above. */
bool KnownTag(uint32_t tag);

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/** Builds one message's payload. */
class PayloadWriter {
 public:
  PayloadWriter& U32(uint32_t value);
  PayloadWriter& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
  PayloadWriter& U64(uint64_t value);
  PayloadWriter& F32(float value);
  PayloadWriter& F64(double value);
  PayloadWriter& Text(const std::string& text);
  PayloadWriter& Floats(const float* samples, int count);
  const std::vector<unsigned char>& Bytes() const { return m_bytes; }

 private:
  std::vector<unsigned char> m_bytes;
};

/** Reads one message's payload; every read past its end, and every text or
 *  array longer than it may be, throws ProtocolError. */
class PayloadReader {
 public:
  PayloadReader(const unsigned char* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64();
  float F32();
  double F64();
  /** A text of at most `longest` bytes. */
  std::string Text(size_t longest = 65536);
  /** Exactly `count` floats, as the array's own length must say. */
  void Floats(float* samples, int count);
  /** A count of at most `most`. */
  uint32_t Count(uint32_t most, const char* what);
  /** Throws when bytes are left over. */
  void Finish() const;

 private:
  const unsigned char* Take(size_t count);
  const unsigned char* m_bytes;
  size_t m_size;
  size_t m_at = 0;
};

struct Message {
  MessageTag tag;
  std::vector<unsigned char> payload;
  PayloadReader Reader() const { return PayloadReader(payload.data(), payload.size()); }
};

/** The eight header bytes and the payload of one message. */
std::vector<unsigned char> Frame(MessageTag tag, const PayloadWriter& payload);

/** Collects bytes as they arrive and cuts them into messages. */
class FrameDecoder {
 public:
  void Append(const unsigned char* bytes, size_t count);
  /** The next whole message; false when more bytes are needed. Throws
   *  ProtocolError for an unknown tag or a payload longer than allowed. */
  bool Next(Message* message);
  bool Empty() const { return m_buffer.empty(); }

 private:
  std::vector<unsigned char> m_buffer;
};

/** The companion's side of the pipe: whole messages through stdio. */
bool ReadMessage(std::FILE* in, Message* message);  // false at the end of input
void WriteMessage(std::FILE* out, MessageTag tag, const PayloadWriter& payload);

// The records both sides exchange.
void WriteDescription(PayloadWriter& out, const ModuleDescription& module);
ModuleDescription ReadDescription(PayloadReader& in);
void WriteRequests(PayloadWriter& out, const std::vector<ovhost::HostRequest>& requests);
std::vector<ovhost::HostRequest> ReadRequests(PayloadReader& in);

/** The most pins, enum items and requests per message either side accepts. */
constexpr uint32_t kMostPins = 1024;
constexpr uint32_t kMostItems = 1024;
constexpr uint32_t kMostRequests = 1u << 20;

}  // namespace ovtool
