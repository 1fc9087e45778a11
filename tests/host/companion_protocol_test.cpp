// The pipe between ovhost and a companion carries outside input both ways:
// every message is checked before it is used, and a malformed one is refused
// with a ProtocolError, never read past its end. And the header of a library
// file, which decides where it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CompanionProtocol.h"
#include "LibraryKind.h"
#include "ModuleLoading.h"
#include "TestLibraries.h"

namespace ovtest {
namespace {

using ovtool::FrameDecoder;
using ovtool::Message;
using ovtool::MessageTag;
using ovtool::ModuleDescription;
using ovtool::PayloadReader;
using ovtool::PayloadWriter;
using ovtool::ProtocolError;

// Gives the tests a real module's description to encode instead of a made-up one. Its text lengths
// are whatever the sampler library has, so a test that needs byte offsets works them out from the
// fields returned here.
ModuleDescription DescribeSampler() {
  return ovtool::Describe(*ovtool::CreateInstance(SamplerLibrary()));
}

std::vector<unsigned char> DescriptionPayload(const ModuleDescription& module) {
  PayloadWriter out;
  ovtool::WriteDescription(out, module);
  return out.Bytes();
}

// Decodes a payload that must hold one description and nothing else. ReadDescription takes the
// fields in order, and Finish then turns bytes left over into a ProtocolError, so a payload that
// is too long is refused as well as one that is too short.
ModuleDescription ReadWhole(const std::vector<unsigned char>& bytes) {
  PayloadReader in(bytes.data(), bytes.size());
  ModuleDescription module = ovtool::ReadDescription(in);
  in.Finish();
  return module;
}

TEST(CompanionProtocol, TheSamplersDescriptionCrossesUnchanged) {
  const ModuleDescription sent = DescribeSampler();
  const ModuleDescription got = ReadWhole(DescriptionPayload(sent));
  EXPECT_EQ(got.described, sent.described);
  EXPECT_EQ(got.name, sent.name);
  EXPECT_EQ(got.id, sent.id);
  EXPECT_EQ(got.about, sent.about);
  EXPECT_EQ(got.flags, sent.flags);
  // This has to be an ASSERT: the loop below indexes got.pins by the positions of sent.pins, and
  // would run past the end of a shorter list.
  ASSERT_EQ(got.pins.size(), sent.pins.size());
  // Pins the count to the sampler's nine, so that a description without pins cannot pass by
  // leaving the loop nothing to compare.
  ASSERT_EQ(sent.pins.size(), 9u);
  for (size_t i = 0; i < sent.pins.size(); ++i) {
    SCOPED_TRACE(sent.pins[i].name);
    EXPECT_EQ(got.pins[i].index, sent.pins[i].index);
    EXPECT_EQ(got.pins[i].name, sent.pins[i].name);
    EXPECT_EQ(got.pins[i].direction, sent.pins[i].direction);
    EXPECT_EQ(got.pins[i].datatype, sent.pins[i].datatype);
    EXPECT_EQ(got.pins[i].has_default, sent.pins[i].has_default);
    EXPECT_EQ(got.pins[i].default_text, sent.pins[i].default_text);
    EXPECT_EQ(got.pins[i].items_text, sent.pins[i].items_text);
    EXPECT_EQ(got.pins[i].items, sent.pins[i].items);
    EXPECT_EQ(got.pins[i].flags, sent.pins[i].flags);
  }
}

TEST(CompanionProtocol, ADescriptionCutShortAnywhereOrOverlongIsRefused) {
  std::vector<unsigned char> bytes = DescriptionPayload(DescribeSampler());
  // Tries each prefix, from no bytes to all but the last. The buffer behind the reader is always
  // complete, so a decoder that ignored its size would find the right bytes and not throw, which
  // fails the test. ReadDescription is called directly, without Finish, so the refusal has to come
  // from reading the fields.
  for (size_t size = 0; size < bytes.size(); ++size) {
    PayloadReader in(bytes.data(), size);
    EXPECT_THROW(ovtool::ReadDescription(in), ProtocolError) << "cut at " << size;
  }
  // The description itself is whole again here; the single extra byte behind it is the only thing
  // wrong.
  bytes.push_back(0);
  EXPECT_THROW(ReadWhole(bytes), ProtocolError);
}

TEST(CompanionProtocol, ADescriptionWithImpossibleFieldsIsRefused) {
  const ModuleDescription good = DescribeSampler();
  const std::vector<unsigned char> bytes = DescriptionPayload(good);
  struct Case {
    const char* what;
    // Counted from the start of the payload. The offsets hold only for the layout WriteDescription
    // produces, so a change to the order or width of its leading fields has to be followed here.
    size_t offset;  // of a 32-bit field in the payload
    uint32_t value;
  };
  // described, has_name, has_id and has_about lead; the pin count follows
  // the three texts and the flags.
  const size_t pin_count =
      16 + 4 + good.name.size() + 4 + good.id.size() + 4 + good.about.size() + 4;
  // Four 32-bit flags fill bytes 0 to 15, so the name's length stands at 16. Each text is a 4-byte
  // length and then its bytes. With texts of 5, 3 and 10 bytes the pin count would be at 16 + 9 +
  // 7 + 14 + 4 = 50, and the first pin's index right behind it at 54.
  const Case cases[] = {
      {"a flag that is neither 0 nor 1", 0, 2},
      {"a name longer than the message", 16, 0xFFFFFFF0u},
      {"more pins than any module has", pin_count, ovtool::kMostPins + 1},
      {"the first pin arriving as pin 3", pin_count + 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of the good payload, so exactly one field is wrong at a
    // time.
    std::vector<unsigned char> bad = bytes;
    // Writes the value lowest byte first, as the payload stores it: 0xFFFFFFF0 becomes F0 FF FF
    // FF.
    for (int i = 0; i < 4; ++i) bad[c.offset + i] = static_cast<unsigned char>(c.value >> (8 * i));
    EXPECT_THROW(ReadWhole(bad), ProtocolError);
  }
}

TEST(CompanionProtocol, MessagesArriveWholeHoweverThePipeCutsThem) {
  PayloadWriter first, second;
  first.U32(7).Text("pin 'Gate'");
  // Negative zero is here because it equals 0.0f in an ordinary comparison; only its bits show
  // whether the sign survived.
  const float samples[3] = {0.5f, -0.0f, 1.0022f};
  second.F64(0.25).Floats(samples, 3);
  std::vector<unsigned char> stream = ovtool::Frame(MessageTag::kNote, first);
  const std::vector<unsigned char> more = ovtool::Frame(MessageTag::kProcessed, second);
  stream.insert(stream.end(), more.begin(), more.end());

  FrameDecoder decoder;
  std::vector<Message> messages;
  // One byte at a time is the finest cut a pipe can make, so it splits both headers and every
  // field of more than one byte. Next is asked again after each byte and must answer false until a
  // message is complete. The end of the first message falls in the middle of the stream, where its
  // bytes must not leak into the second.
  for (const unsigned char byte : stream) {
    decoder.Append(&byte, 1);
    Message message;
    while (decoder.Next(&message)) messages.push_back(message);
  }
  ASSERT_EQ(messages.size(), 2u);
  // No byte may stay behind after the last message, or it would be taken for the start of the next
  // header.
  EXPECT_TRUE(decoder.Empty());
  EXPECT_EQ(messages[0].tag, MessageTag::kNote);
  EXPECT_EQ(messages[0].payload, first.Bytes());
  PayloadReader in = messages[1].Reader();
  EXPECT_EQ(in.F64(), 0.25);
  float got[3];
  in.Floats(got, 3);
  in.Finish();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(BitsOf(got[i]), BitsOf(samples[i]));
}

TEST(CompanionProtocol, AnUnknownTagOrAnOverlongLengthIsRefusedFromTheHeaderAlone) {
  struct Case {
    const char* what;
    uint32_t tag;
    uint32_t length;
  };
  // Each row has one fault. The two bad tags come with small lengths, and the two bad lengths with
  // tags that exist, so neither check can stand in for the other.
  const Case cases[] = {
      {"tag 0", 0, 0},
      {"tag 77", 77, 4},
      {"a payload above the longest", static_cast<uint32_t>(MessageTag::kProcessed),
       ovtool::kLongestPayload + 1},
      {"a length of 4 GiB", static_cast<uint32_t>(MessageTag::kNote), 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadWriter header;
    // Only the eight header bytes are sent. A decoder that waited for the announced payload before
    // checking would return false here, and with a length near 4 GiB it would go on collecting
    // bytes.
    header.U32(c.tag).U32(c.length);
    FrameDecoder decoder;
    decoder.Append(header.Bytes().data(), header.Bytes().size());
    Message message;
    EXPECT_THROW(decoder.Next(&message), ProtocolError);
  }
}

TEST(CompanionProtocol, ArraysAndTextsMustHaveTheLengthsThatBelong) {
  const float samples[4] = {1, 2, 3, 4};
  PayloadWriter out;
  out.Floats(samples, 4);
  // Larger than either block asked for below and than the four floats sent, so the array has room
  // whichever count a reader goes by.
  float got[8];
  {
    PayloadReader in(out.Bytes().data(), out.Bytes().size());
    EXPECT_THROW(in.Floats(got, 3), ProtocolError);  // a block longer than asked for
  }
  {
    PayloadReader in(out.Bytes().data(), out.Bytes().size());
    EXPECT_THROW(in.Floats(got, 8), ProtocolError);  // shorter
  }
  PayloadWriter text;
  // All 300 characters are present in the payload, so the limit of 256 given to Text is the only
  // reason to refuse it.
  text.Text(std::string(300, 'x'));
  PayloadReader in(text.Bytes().data(), text.Bytes().size());
  EXPECT_THROW(in.Text(256), ProtocolError);
}

TEST(CompanionProtocol, RequestsCrossUnchangedAndPointersWiderThan32BitsAreRefused) {
  const std::vector<ovhost::HostRequest> sent = {
      {kHostReportPinStatus, 2, kPinStreaming, 480, 0.0f, 512},
      {kHostRequestSleep, 0, 0, 0, 0.0f, 1024},
  };
  PayloadWriter out;
  ovtool::WriteRequests(out, sent);
  PayloadReader in(out.Bytes().data(), out.Bytes().size());
  const std::vector<ovhost::HostRequest> got = ovtool::ReadRequests(in);
  in.Finish();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].code, sent[i].code);
    EXPECT_EQ(got[i].index, sent[i].index);
    EXPECT_EQ(got[i].value, sent[i].value);
    EXPECT_EQ(got[i].ptr, sent[i].ptr);
    EXPECT_EQ(got[i].host_clock, sent[i].host_clock);
  }
  PayloadWriter wide;
  // Writes one request by hand, in the order count, code, index, value, pointer, float, clock. The
  // pointer travels as 64 bits, and 1 << 32 is the smallest value that no longer fits in 32; cut
  // down to 32 bits it would silently become 0.
  wide.U32(1).I32(kHostReportPinStatus).I32(0).I32(0).U64(uint64_t{1} << 32).F32(0).U32(0);
  PayloadReader wide_in(wide.Bytes().data(), wide.Bytes().size());
  EXPECT_THROW(ovtool::ReadRequests(wide_in), ProtocolError);
}

// Builds just enough of an ELF header to be told apart. Byte 4 is the class, 1 for 32-bit and 2
// for 64-bit, and the machine is at bytes 18 and 19, low byte first. The class and machine are
// free of each other, so a contradictory pair can be made too.
std::vector<unsigned char> ElfHeader(unsigned char elf_class, uint16_t machine) {
  std::vector<unsigned char> bytes(64, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', elf_class, 1, 1};
  std::memcpy(bytes.data(), ident, sizeof ident);
  bytes[18] = static_cast<unsigned char>(machine);
  bytes[19] = static_cast<unsigned char>(machine >> 8);
  return bytes;
}

// Builds an MZ file whose 32-bit field at 0x3c says where the PE header starts. With 0x80 the
// signature takes bytes 128 to 131 and the machine bytes 132 and 133.
std::vector<unsigned char> PeHeader(uint32_t pe_offset, uint16_t machine) {
  std::vector<unsigned char> bytes(512, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<unsigned char>(pe_offset >> (8 * i));
  // For the offset 0xFFFFFFF0 the sum is 0xFFFFFFF6, far above 512, so no signature is written and
  // the field is left pointing beyond the file.
  if (pe_offset + 6 <= bytes.size()) {
    std::memcpy(bytes.data() + pe_offset, "PE\0\0", 4);
    bytes[pe_offset + 4] = static_cast<unsigned char>(machine);
    bytes[pe_offset + 5] = static_cast<unsigned char>(machine >> 8);
  }
  return bytes;
}

TEST(LibraryKind, TheHeaderAloneTellsTheKind) {
  using ovtool::LibraryKind;
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    LibraryKind kind;
    const char* description;
  };
  // An ELF file's kind needs class and machine to agree: machine 3 is i686 in a 32-bit file but
  // kOther in a 64-bit one. The empty row hands the parser a size of 0, where not even the first
  // byte may be looked at.
  const Case cases[] = {
      {"ELF 32-bit x86", ElfHeader(1, 3), LibraryKind::kLinuxI686, "ELF 32-bit x86"},
      {"ELF 64-bit x86-64", ElfHeader(2, 62), LibraryKind::kLinuxX86_64, "ELF 64-bit x86-64"},
      {"ELF 64-bit AArch64", ElfHeader(2, 183), LibraryKind::kLinuxAarch64, "ELF 64-bit AArch64"},
      {"ELF 32-bit ARM", ElfHeader(1, 40), LibraryKind::kOther, "ELF 32-bit ARM"},
      {"ELF 64-bit with the x86 machine", ElfHeader(2, 3), LibraryKind::kOther, "ELF 64-bit x86"},
      {"PE x86", PeHeader(0x80, 0x14c), LibraryKind::kWindowsI686, "PE x86"},
      {"PE x86-64", PeHeader(0x80, 0x8664), LibraryKind::kOther, "PE x86-64"},
      {"PE header beyond the bytes", PeHeader(0xFFFFFFF0u, 0x14c), LibraryKind::kOther,
       "an MZ file without a PE header"},
      {"truncated ELF", {0x7f, 'E', 'L', 'F', 1}, LibraryKind::kOther, "a truncated ELF header"},
      {"text",
       {'h', 'e', 'l', 'l', 'o'},
       LibraryKind::kOther,
       "not a shared library (no ELF, PE or WebAssembly header)"},
      {"nothing", {}, LibraryKind::kOther, "not a shared library (no ELF, PE or WebAssembly header)"},
      {"WebAssembly", {0, 'a', 's', 'm', 1, 0, 0, 0}, LibraryKind::kWasm32, "WebAssembly (wasm32)"},
      {"WebAssembly of another version", {0, 'a', 's', 'm', 2, 0, 0, 0}, LibraryKind::kOther,
       "WebAssembly of binary version 2"},
      {"truncated WebAssembly", {0, 'a', 's', 'm', 1}, LibraryKind::kOther,
       "a truncated WebAssembly header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ovtool::LibraryHeader header = ovtool::ParseLibraryHeader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(header.kind, c.kind);
    EXPECT_EQ(header.description, c.description);
  }
}

// A WebAssembly file is whole when its sections, each an id and a LEB128
// length, end within it and the last at its end.
TEST(LibraryKind, AWebAssemblyFileIsWholeWhenEverySectionEndsWithinIt) {
  struct Case {
    const char* what;
    std::vector<unsigned char> sections;  // after the eight header bytes
    const char* incomplete;               // "" for a whole file
  };
  // In the row past the end, the file has 8 + 6 = 14 bytes. Section 0 takes bytes 8 to 10; section
  // 1 has its id at 11, its length 5 at 12 and its body from 13, so it would end at 18. The
  // two-byte length 0x81 0x00 is a longer spelling of 1 and is accepted. A 32-bit LEB128 has at
  // most five bytes, so five that each announce another are malformed.
  const Case cases[] = {
      {"no section", {}, ""},
      {"a type section and a custom one", {1, 1, 0, 0, 3, 1, 'a', 0}, ""},
      {"a length of two bytes", {0, 0x81, 0x00, 0}, ""},
      {"a section past the end", {1, 1, 0, 10, 5, 0}, "it is cut short: its section 1 ends at byte 18 of 14"},
      {"a length that never ends", {1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       "its section 0 has a malformed length"},
      {"a header cut inside its length", {1, 0x80}, "it is cut short: its section 0's header"},
      {"an unknown section id", {1, 1, 0, 77, 0}, "its section 1 has the unknown id 77"},
  };
  const std::string path = ::testing::TempDir() + "/ov_wasm_extent.wasm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = {0, 'a', 's', 'm', 1, 0, 0, 0};
    bytes.insert(bytes.end(), c.sections.begin(), c.sections.end());
    // Every case reuses the same path; "wb" empties the file first, so a longer earlier case
    // leaves no tail that would count as another section.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    const ovtool::LibraryHeader header = ovtool::ReadLibraryHeader(path);
    // The kind is still reported for a damaged file: what a library is and whether it is whole are
    // separate answers.
    EXPECT_EQ(header.kind, ovtool::LibraryKind::kWasm32);
    if (*c.incomplete == '\0') {
      EXPECT_EQ(header.incomplete, "");
    } else {
      // Searching backwards from position 0 can match only there, so this tests that the message
      // starts with the expected text, whatever follows it.
      EXPECT_EQ(header.incomplete.rfind(c.incomplete, 0), 0u) << header.incomplete;
    }
  }
  std::remove(path.c_str());
}

TEST(LibraryKind, TheBuiltLibrariesAreOfThisProgramsKind) {
  for (const char* name : {"pulse_train", "sampler"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ovtool::ReadLibraryHeader(LibraryPath(name)).kind, ovtool::OwnKind());
  }
  // Without this, the loop above could pass with both sides kOther, on a platform whose kind is
  // not recognised.
  EXPECT_NE(ovtool::OwnKind(), ovtool::LibraryKind::kOther);
}

}  // namespace
}  // namespace ovtest
