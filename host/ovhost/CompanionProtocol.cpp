/*
 * Turns values and records into message payloads, wraps them in frames of tag and length, and does
 * the reverse with every length, count and flag checked on the way in. Outgoing data is collected
 * by a PayloadWriter and framed by Frame, which WriteMessage sends through stdio. Incoming bytes
 * gather in a FrameDecoder until Next can cut out a whole message, whose payload a PayloadReader
 * then takes apart from front to back. Nothing in a payload marks its fields, so each reading
 * function must take them in exactly the order its writing counterpart put them.
 */
#include "CompanionProtocol.h"

#include <cmath>
#include <cstring>

namespace ovtool {

namespace {

struct TagEntry {
  MessageTag tag;
  const char* name;
};

// Both lookups below scan this table, and FrameDecoder::Next refuses a tag that is not in it, so a
// tag added to the enum has to be entered here too.
const TagEntry kTags[] = {
    {MessageTag::kHello, "Hello"},
    {MessageTag::kError, "Error"},
    {MessageTag::kDescription, "Description"},
    {MessageTag::kStarted, "Started"},
    {MessageTag::kProcessed, "Processed"},
    {MessageTag::kClosed, "Closed"},
    {MessageTag::kNote, "Note"},
    {MessageTag::kOutcome, "Outcome"},
    {MessageTag::kCrashed, "Crashed"},
    {MessageTag::kOutOfMemory, "OutOfMemory"},
    {MessageTag::kStart, "Start"},
    {MessageTag::kUpdate, "Update"},
    {MessageTag::kProcess, "Process"},
    {MessageTag::kClose, "Close"},
};

// Puts the word together by shifts, so the result does not depend on the machine's byte order or
// on alignment: 04 03 02 01 gives 0x01020304.
uint32_t Little32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Booleans travel as a whole 32-bit word; anything but 0 or 1 is an error rather than being taken
// as true.
bool Flag(PayloadReader& in, const char* what) {
  const uint32_t value = in.U32();
  if (value > 1)
    throw ProtocolError(std::string(what) + " is " + std::to_string(value) + ", not 0 or 1");
  return value == 1;
}

}  // namespace

std::string TagName(uint32_t tag) {
  for (const TagEntry& entry : kTags) {
    if (static_cast<uint32_t>(entry.tag) == tag) return entry.name;
  }
  return "tag " + std::to_string(tag);
}

bool KnownTag(uint32_t tag) {
  for (const TagEntry& entry : kTags) {
    if (static_cast<uint32_t>(entry.tag) == tag) return true;
  }
  return false;
}

// Lowest byte first, the mirror of Little32: 0x01020304 goes out as 04 03 02 01. The other writers
// all put their numbers and lengths through here, which keeps the byte order in one place.
PayloadWriter& PayloadWriter::U32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    m_bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
  return *this;
}

PayloadWriter& PayloadWriter::U64(uint64_t value) {
  U32(static_cast<uint32_t>(value));
  return U32(static_cast<uint32_t>(value >> 32));
}

// Copies the bits instead of converting the value, so 1.0 travels as 0x3F800000 and NaNs and
// negative zero keep their patterns.
PayloadWriter& PayloadWriter::F32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return U32(bits);
}

PayloadWriter& PayloadWriter::F64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return U64(bits);
}

PayloadWriter& PayloadWriter::Text(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  return *this;
}

PayloadWriter& PayloadWriter::Floats(const float* samples, int count) {
  U32(static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) F32(samples[i]);
  return *this;
}

// The one place that moves the read position. Since m_at never passes m_size, the subtraction
// cannot wrap, whereas adding count to m_at might. The pointer returned points into the caller's
// bytes, which must outlive its use.
const unsigned char* PayloadReader::Take(size_t count) {
  if (count > m_size - m_at) {
    throw ProtocolError("the message ends " + std::to_string(count - (m_size - m_at)) +
                        " byte(s) early");
  }
  const unsigned char* taken = m_bytes + m_at;
  m_at += count;
  return taken;
}

uint32_t PayloadReader::U32() { return Little32(Take(4)); }

uint64_t PayloadReader::U64() {
  // The low word is read in a statement of its own because C++ does not fix the order in which the
  // two operands of | are evaluated.
  const uint64_t low = U32();
  return low | (static_cast<uint64_t>(U32()) << 32);
}

float PayloadReader::F32() {
  const uint32_t bits = U32();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double PayloadReader::F64() {
  const uint64_t bits = U64();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string PayloadReader::Text(size_t longest) {
  const uint32_t size = U32();
  // The announced length is tested before anything is allocated; a text of exactly the longest
  // length still passes. The string is built from that length, so zero bytes inside it survive.
  if (size > longest) {
    throw ProtocolError("a text of " + std::to_string(size) + " bytes, more than " +
                        std::to_string(longest));
  }
  const unsigned char* bytes = Take(size);
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

void PayloadReader::Floats(float* samples, int count) {
  const uint32_t size = U32();
  // The caller's buffer holds count samples, so a differing length is refused before anything is
  // stored, and a negative count before it is converted for comparison.
  if (count < 0 || size != static_cast<uint32_t>(count)) {
    throw ProtocolError("an array of " + std::to_string(size) + " samples where " +
                        std::to_string(count) + " belong");
  }
  // Taking the whole array at once means a message that ends early throws before the first sample
  // is overwritten. For 64 samples that is 256 bytes after the length word.
  const unsigned char* bytes = Take(static_cast<size_t>(size) * 4);
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t bits = Little32(bytes + 4 * i);
    std::memcpy(&samples[i], &bits, sizeof bits);
  }
}

uint32_t PayloadReader::Count(uint32_t most, const char* what) {
  const uint32_t count = U32();
  if (count > most) {
    throw ProtocolError(std::to_string(count) + " " + what + ", more than " + std::to_string(most));
  }
  return count;
}

void PayloadReader::Finish() const {
  if (m_at != m_size) {
    throw ProtocolError(std::to_string(m_size - m_at) + " byte(s) left over after the message");
  }
}

// The length counts the payload alone, not the header: a Close without payload is the eight bytes
// 17 00 00 00 00 00 00 00.
std::vector<unsigned char> Frame(MessageTag tag, const PayloadWriter& payload) {
  PayloadWriter header;
  header.U32(static_cast<uint32_t>(tag)).U32(static_cast<uint32_t>(payload.Bytes().size()));
  std::vector<unsigned char> bytes = header.Bytes();
  bytes.insert(bytes.end(), payload.Bytes().begin(), payload.Bytes().end());
  return bytes;
}

void FrameDecoder::Append(const unsigned char* bytes, size_t count) {
  m_buffer.insert(m_buffer.end(), bytes, bytes + count);
}

// Leaves both the buffer and the message untouched until the frame is whole: with a 5-byte
// payload, 10 buffered bytes give false and 13 give the message. One Append may bring several
// messages, so call this until it returns false. A refused header stays in the buffer, and a
// further call throws again.
bool FrameDecoder::Next(Message* message) {
  if (m_buffer.size() < 8) return false;
  const uint32_t tag = Little32(m_buffer.data());
  const uint32_t size = Little32(m_buffer.data() + 4);
  // Checked before waiting for the payload, so a wrong length cannot make
  // the reader wait for, or hold, more than a message may be.
  if (!KnownTag(tag)) throw ProtocolError("a message of unknown " + TagName(tag));
  if (size > kLongestPayload) {
    throw ProtocolError("a " + TagName(tag) + " message of " + std::to_string(size) +
                        " bytes, more than " + std::to_string(kLongestPayload));
  }
  // The size test at the top guarantees at least 8 bytes, so this subtraction cannot wrap.
  if (m_buffer.size() - 8 < size) return false;
  message->tag = static_cast<MessageTag>(tag);
  message->payload.assign(m_buffer.begin() + 8, m_buffer.begin() + 8 + size);
  // Bytes after this frame belong to the next message and move to the front.
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 8 + size);
  return true;
}

// Reads exactly one frame, so the stream is left at the start of the next. No bytes at all counts
// as the end of input; stopping partway through a header or payload is an error.
bool ReadMessage(std::FILE* in, Message* message) {
  unsigned char header[8];
  const size_t got = std::fread(header, 1, sizeof header, in);
  if (got == 0) return false;
  if (got != sizeof header) throw ProtocolError("the input ends inside a message header");
  FrameDecoder decoder;
  decoder.Append(header, sizeof header);
  const uint32_t size = Little32(header + 4);
  if (decoder.Next(message)) return true;  // an empty payload; also checks tag and size
  // Reached only after Next has accepted the tag and size, so the allocation is bounded by
  // kLongestPayload.
  std::vector<unsigned char> payload(size);
  if (std::fread(payload.data(), 1, size, in) != size) {
    throw ProtocolError("the input ends inside a " + TagName(Little32(header)) + " message");
  }
  decoder.Append(payload.data(), payload.size());
  // The result needs no test: header and full payload are now in the decoder.
  decoder.Next(message);
  return true;
}

void WriteMessage(std::FILE* out, MessageTag tag, const PayloadWriter& payload) {
  const std::vector<unsigned char> bytes = Frame(tag, payload);
  // Without the flush a short message could sit in the stdio buffer while the other side waits for
  // it.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0) {
    throw ProtocolError("cannot write to ovhost");
  }
}

// Each text is written whatever its has_ flag says, so the layout stays the same for absent ones.
// A change here needs the same change in ReadDescription.
void WriteDescription(PayloadWriter& out, const ModuleDescription& module) {
  out.U32(module.described).U32(module.has_name).U32(module.has_id).U32(module.has_about);
  out.Text(module.name).Text(module.id).Text(module.about).I32(module.flags);
  out.U32(static_cast<uint32_t>(module.pins.size()));
  for (const PinDescription& pin : module.pins) {
    out.I32(pin.index).U32(pin.has_name).Text(pin.name).I32(pin.direction).I32(pin.datatype);
    out.U32(pin.has_default).Text(pin.default_text).U32(pin.has_items).Text(pin.items_text);
    out.U32(static_cast<uint32_t>(pin.items.size()));
    for (const std::string& item : pin.items) out.Text(item);
    out.I32(pin.flags);
  }
}

ModuleDescription ReadDescription(PayloadReader& in) {
  ModuleDescription module;
  module.described = Flag(in, "described");
  module.has_name = Flag(in, "has_name");
  module.has_id = Flag(in, "has_id");
  module.has_about = Flag(in, "has_about");
  module.name = in.Text();
  module.id = in.Text();
  module.about = in.Text();
  module.flags = in.I32();
  // The limit bounds the loop before any pin is read; the same holds for the enum items of each
  // pin.
  const uint32_t pins = in.Count(kMostPins, "pins");
  for (uint32_t i = 0; i < pins; ++i) {
    PinDescription pin;
    pin.index = in.I32();
    // The pin table is kept by index: the commands look pins up by position.
    if (pin.index != static_cast<int>(i)) {
      throw ProtocolError("pin " + std::to_string(i) + " arrived as pin " +
                          std::to_string(pin.index));
    }
    pin.has_name = Flag(in, "has_name");
    pin.name = in.Text();
    pin.direction = in.I32();
    pin.datatype = in.I32();
    pin.has_default = Flag(in, "has_default");
    pin.default_text = in.Text();
    pin.has_items = Flag(in, "has_items");
    pin.items_text = in.Text();
    const uint32_t items = in.Count(kMostItems, "enum items");
    for (uint32_t item = 0; item < items; ++item) pin.items.push_back(in.Text());
    pin.flags = in.I32();
    module.pins.push_back(std::move(pin));
  }
  return module;
}

// The pointer argument is always sent as 64 bits, so the layout is the same whatever the pointer
// width of the sending side.
void WriteRequests(PayloadWriter& out, const std::vector<ovhost::HostRequest>& requests) {
  out.U32(static_cast<uint32_t>(requests.size()));
  for (const ovhost::HostRequest& request : requests) {
    out.I32(request.code).I32(request.index).I32(request.value);
    out.U64(static_cast<uint64_t>(request.ptr)).F32(request.opt).U32(request.host_clock);
  }
}

std::vector<ovhost::HostRequest> ReadRequests(PayloadReader& in) {
  // Checked against the limit first, because the count decides how much the reserve below
  // allocates.
  const uint32_t count = in.Count(kMostRequests, "requests");
  std::vector<ovhost::HostRequest> requests;
  requests.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ovhost::HostRequest request{};
    request.code = in.I32();
    request.index = in.I32();
    request.value = in.I32();
    const uint64_t ptr = in.U64();
    // A companion's module is 32-bit: what it passed as a pointer fits in one.
    if (ptr > UINT32_MAX) throw ProtocolError("a request's pointer argument wider than 32 bits");
    request.ptr = static_cast<uintptr_t>(ptr);
    request.opt = in.F32();
    request.host_clock = in.U32();
    requests.push_back(request);
  }
  return requests;
}

}  // namespace ovtool
