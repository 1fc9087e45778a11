// The built libraries as files: the code section ends with the marker text,
// and `main` is the only name a library exports of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestLibraries.h"

namespace {

// A reader of just the ELF section table and dynamic symbols, for both ELF
// classes, so the same test holds the 32-bit build to the same rules.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Callers check this first, as the other methods index the header without a length test. A file
  // that fails to open leaves no bytes and gives false.
  bool Valid() const {
    // The literal is split because the E would otherwise be read as another hex digit of the
    // escape.
    return m_bytes.size() > 64 && std::memcmp(m_bytes.data(), "\x7f" "ELF", 4) == 0;
  }
  bool Is64() const { return m_bytes[4] == 2; }

  struct Section {
    std::string name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entry_size;
  };

  std::vector<Section> Sections() const {
    // The header's fields sit at different offsets in the two classes; 32-bit values widen to 64,
    // so the rest works on one type.
    const uint64_t table = Is64() ? Read<uint64_t>(0x28) : Read<uint32_t>(0x20);
    const uint16_t entry = Read<uint16_t>(Is64() ? 0x3A : 0x2E);
    const uint16_t count = Read<uint16_t>(Is64() ? 0x3C : 0x30);
    const uint16_t names = Read<uint16_t>(Is64() ? 0x3E : 0x32);
    std::vector<Section> sections;
    for (uint16_t i = 0; i < count; ++i) {
      const uint64_t at = table + uint64_t{i} * entry;
      Section s;
      s.type = Read<uint32_t>(at + 4);
      s.offset = Is64() ? Read<uint64_t>(at + 0x18) : Read<uint32_t>(at + 0x10);
      s.size = Is64() ? Read<uint64_t>(at + 0x20) : Read<uint32_t>(at + 0x14);
      s.link = Read<uint32_t>(at + (Is64() ? 0x28 : 0x18));
      s.entry_size = Is64() ? Read<uint64_t>(at + 0x38) : Read<uint32_t>(at + 0x24);
      // The name string table is itself one of these sections and may come later, so the name's
      // offset is parked here as decimal text until every header is read.
      s.name = std::to_string(Read<uint32_t>(at));  // resolved below
      sections.push_back(s);
    }
    const Section& strings = sections.at(names);
    for (Section& s : sections) s.name = String(strings.offset + std::stoull(s.name));
    return sections;
  }

  /** Names of the defined global and weak symbols of .dynsym. */
  std::set<std::string> DefinedDynamicSymbols() const {
    std::vector<Section> sections = Sections();
    std::set<std::string> names;
    for (const Section& s : sections) {
      if (s.name != ".dynsym") continue;
      const Section& strings = sections.at(s.link);
      // Starts one entry in, because entry 0 of a symbol table is the reserved null symbol.
      for (uint64_t at = s.offset + s.entry_size; at < s.offset + s.size; at += s.entry_size) {
        const uint32_t name = Read<uint32_t>(at);
        // The two classes order a symbol's fields differently, so these offsets are not just
        // scaled.
        const uint8_t info = m_bytes[at + (Is64() ? 4 : 12)];
        const uint16_t section = Read<uint16_t>(at + (Is64() ? 6 : 14));
        const int binding = info >> 4;
        // Section 0 marks an import. The binding is the high half of info: 0x12 gives 1, global; 2
        // is weak.
        if (section != 0 && (binding == 1 || binding == 2)) names.insert(String(strings.offset + name));
      }
    }
    return names;
  }

  std::string Bytes(uint64_t offset, size_t count) const {
    return std::string(m_bytes.begin() + static_cast<long>(offset),
                       m_bytes.begin() + static_cast<long>(offset + count));
  }

 private:
  template <class T>
  T Read(uint64_t offset) const {
    T value;
    // Copying avoids a misaligned read, as offsets in the file need not suit T.
    std::memcpy(&value, m_bytes.data() + offset, sizeof value);
    return value;
  }
  std::string String(uint64_t offset) const { return std::string(m_bytes.data() + offset); }

  std::vector<char> m_bytes;
};

class LibraryFile : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryFile, CodeSectionEndsWithTheMarker) {
  ElfFile elf(ovtest::LibraryPath(GetParam()));
  ASSERT_TRUE(elf.Valid());
  bool found = false;
  for (const ElfFile::Section& s : elf.Sections()) {
    if (s.name != ".text") continue;
    found = true;
    // Keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(s.size, 10u);
    // The explicit length 10 makes the closing NUL after the nine characters part of the
    // comparison.
    EXPECT_EQ(elf.Bytes(s.offset + s.size - 10, 10), std::string("OV_MODULE\0", 10));
  }
  // Without this, a file with no .text would pass unchecked.
  EXPECT_TRUE(found);
}

TEST_P(LibraryFile, ExportsOnlyMain) {
  ElfFile elf(ovtest::LibraryPath(GetParam()));
  ASSERT_TRUE(elf.Valid());
  // Set equality fails on a missing main as well as on an extra name.
  EXPECT_EQ(elf.DefinedDynamicSymbols(), std::set<std::string>{"main"});
}

INSTANTIATE_TEST_SUITE_P(Deliverables, LibraryFile, ::testing::Values("pulse_train", "sampler"));

}  // namespace
