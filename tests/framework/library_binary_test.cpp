// The built libraries as files: the code section ends with the marker text,
// `main` is the only name a library exports of its own, and it needs nothing
// beyond the system's own libraries. The same tests hold on every target;
// the library's format (ELF or PE) decides which reader answers them. A DLL
// also carries the version resource that names the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DynamicLibrary.h"
#include "TestLibraries.h"

namespace {

// A file's bytes, read with bounds checks: a damaged file fails the tests
// instead of reading past the end.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  struct InMemory {};
  FileBytes(InMemory, const std::string& bytes) : m_bytes(bytes.begin(), bytes.end()) {}
  size_t Size() const { return m_bytes.size(); }
  bool Starts(const char* magic, size_t length) const {
    return m_bytes.size() >= length && std::memcmp(m_bytes.data(), magic, length) == 0;
  }

  template <class T>
  T Read(uint64_t offset) const {
    T value{};
    if (offset <= m_bytes.size() && sizeof value <= m_bytes.size() - offset)
      std::memcpy(&value, m_bytes.data() + offset, sizeof value);
    return value;
  }
  std::string String(uint64_t offset) const {
    if (offset >= m_bytes.size()) return std::string();
    const char* start = m_bytes.data() + offset;
    const void* end = std::memchr(start, '\0', m_bytes.size() - offset);
    return end == nullptr ? std::string(start, m_bytes.size() - offset)
                          : std::string(start, static_cast<const char*>(end));
  }
  std::string Bytes(uint64_t offset, uint64_t count) const {
    if (offset > m_bytes.size() || count > m_bytes.size() - offset) return std::string();
    return std::string(m_bytes.data() + offset, count);
  }

 private:
  std::vector<char> m_bytes;
};

// What the tests ask of a library, whatever its format.
struct LibraryFacts {
  bool recognised = false;
  bool has_code_section = false;
  std::string code_tail;          // the last 10 bytes of .text's contents
  std::set<std::string> exports;  // exported names; "#n" for an export by ordinal only
  std::set<std::string> needed;   // the libraries the loader must find for it
  std::set<std::string> imported;  // the functions it takes from them, by name
  bool is_pe = false;
  std::string version_resource;   // PE: the bytes of the RT_VERSION resource, if any
};

constexpr size_t kMarkerLength = 10;  // "OV_MODULE" and its zero byte

// ELF, both classes: the section table, the dynamic symbols and DT_NEEDED.
class ElfFile {
 public:
  explicit ElfFile(const FileBytes& file) : m_file(file) {}
  bool Is64() const { return m_file.Read<uint8_t>(4) == 2; }

  struct Section {
    std::string name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entry_size;
  };

  std::vector<Section> Sections() const {
    const uint64_t table = Is64() ? m_file.Read<uint64_t>(0x28) : m_file.Read<uint32_t>(0x20);
    const uint16_t entry = m_file.Read<uint16_t>(Is64() ? 0x3A : 0x2E);
    const uint16_t count = m_file.Read<uint16_t>(Is64() ? 0x3C : 0x30);
    const uint16_t names = m_file.Read<uint16_t>(Is64() ? 0x3E : 0x32);
    std::vector<Section> sections;
    std::vector<uint32_t> name_offsets;
    for (uint16_t i = 0; i < count; ++i) {
      const uint64_t at = table + uint64_t{i} * entry;
      Section s;
      name_offsets.push_back(m_file.Read<uint32_t>(at));
      s.type = m_file.Read<uint32_t>(at + 4);
      s.offset = Is64() ? m_file.Read<uint64_t>(at + 0x18) : m_file.Read<uint32_t>(at + 0x10);
      s.size = Is64() ? m_file.Read<uint64_t>(at + 0x20) : m_file.Read<uint32_t>(at + 0x14);
      s.link = m_file.Read<uint32_t>(at + (Is64() ? 0x28 : 0x18));
      s.entry_size = Is64() ? m_file.Read<uint64_t>(at + 0x38) : m_file.Read<uint32_t>(at + 0x24);
      sections.push_back(s);
    }
    if (names >= sections.size()) return {};
    for (size_t i = 0; i < sections.size(); ++i)
      sections[i].name = m_file.String(sections[names].offset + name_offsets[i]);
    return sections;
  }

  LibraryFacts Facts() const {
    LibraryFacts facts;
    facts.recognised = true;
    const std::vector<Section> sections = Sections();
    for (const Section& s : sections) {
      if (s.name == ".text" && s.size >= kMarkerLength) {
        facts.has_code_section = true;
        facts.code_tail = m_file.Bytes(s.offset + s.size - kMarkerLength, kMarkerLength);
      }
      if (s.link >= sections.size() || s.entry_size == 0) continue;
      const Section& strings = sections[s.link];
      if (s.name == ".dynsym") {
        // Defined global and weak symbols; entry 0 is the null symbol.
        for (uint64_t at = s.offset + s.entry_size; at < s.offset + s.size; at += s.entry_size) {
          const uint32_t name = m_file.Read<uint32_t>(at);
          const uint8_t info = m_file.Read<uint8_t>(at + (Is64() ? 4 : 12));
          const uint16_t section = m_file.Read<uint16_t>(at + (Is64() ? 6 : 14));
          const int binding = info >> 4;
          if (section != 0 && (binding == 1 || binding == 2))
            facts.exports.insert(m_file.String(strings.offset + name));
          if (section == 0 && name != 0) facts.imported.insert(m_file.String(strings.offset + name));
        }
      }
      if (s.name == ".dynamic") {
        constexpr uint64_t kNeeded = 1;
        for (uint64_t at = s.offset; at < s.offset + s.size; at += s.entry_size) {
          const uint64_t tag = Is64() ? m_file.Read<uint64_t>(at) : m_file.Read<uint32_t>(at);
          const uint64_t value =
              Is64() ? m_file.Read<uint64_t>(at + 8) : m_file.Read<uint32_t>(at + 4);
          if (tag == 0) break;
          if (tag == kNeeded) facts.needed.insert(m_file.String(strings.offset + value));
        }
      }
    }
    return facts;
  }

 private:
  const FileBytes& m_file;
};

// PE/COFF, 32- and 64-bit: the section table, the export directory and the
// import and delay-import directories, read through relative virtual addresses.
class PeFile {
 public:
  explicit PeFile(const FileBytes& file) : m_file(file) {
    m_header = m_file.Read<uint32_t>(0x3C);
    const uint16_t section_count = m_file.Read<uint16_t>(m_header + 6);
    const uint16_t optional_size = m_file.Read<uint16_t>(m_header + 20);
    m_optional = m_header + 24;
    const uint64_t table = m_optional + optional_size;
    for (uint16_t i = 0; i < section_count; ++i) {
      const uint64_t at = table + uint64_t{i} * 40;
      Section s;
      s.name = m_file.Bytes(at, 8).c_str();  // zero-padded to 8 bytes
      s.virtual_size = m_file.Read<uint32_t>(at + 8);
      s.virtual_address = m_file.Read<uint32_t>(at + 12);
      s.raw_size = m_file.Read<uint32_t>(at + 16);
      s.raw_offset = m_file.Read<uint32_t>(at + 20);
      m_sections.push_back(s);
    }
  }
  bool Valid() const { return m_file.Bytes(m_header, 4) == std::string("PE\0\0", 4); }

  LibraryFacts Facts() const {
    LibraryFacts facts;
    facts.recognised = Valid();
    for (const Section& s : m_sections) {
      // The contents end at VirtualSize; the file pads them to the alignment.
      if (s.name == ".text" && s.virtual_size >= kMarkerLength && s.virtual_size <= s.raw_size) {
        facts.has_code_section = true;
        facts.code_tail =
            m_file.Bytes(s.raw_offset + s.virtual_size - kMarkerLength, kMarkerLength);
      }
    }
    ReadExports(&facts.exports);
    ReadImports(&facts.needed, &facts.imported);
    facts.is_pe = true;
    facts.version_resource = VersionResource();
    return facts;
  }

 private:
  struct Section {
    std::string name;
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t raw_size;
    uint32_t raw_offset;
  };
  struct Directory {
    uint32_t address;
    uint32_t size;
  };
  enum DirectoryIndex { kExports = 0, kImports = 1, kResources = 2, kDelayImports = 13 };

  Directory DataDirectory(int index) const {
    const bool pe32_plus = m_file.Read<uint16_t>(m_optional) == 0x20B;
    const uint64_t count_at = m_optional + (pe32_plus ? 108 : 92);
    if (static_cast<uint32_t>(index) >= m_file.Read<uint32_t>(count_at)) return {0, 0};
    const uint64_t at = count_at + 4 + 8 * static_cast<uint64_t>(index);
    return {m_file.Read<uint32_t>(at), m_file.Read<uint32_t>(at + 4)};
  }

  /** File offset of a relative virtual address; 0 when no section holds it. */
  uint64_t Offset(uint32_t rva) const {
    for (const Section& s : m_sections) {
      const uint32_t extent = std::max(s.virtual_size, s.raw_size);
      if (rva >= s.virtual_address && rva - s.virtual_address < extent)
        return uint64_t{s.raw_offset} + (rva - s.virtual_address);
    }
    return 0;
  }

  void ReadExports(std::set<std::string>* exports) const {
    const Directory directory = DataDirectory(kExports);
    if (directory.address == 0) return;
    const uint64_t at = Offset(directory.address);
    const uint32_t function_count = m_file.Read<uint32_t>(at + 20);
    const uint32_t name_count = m_file.Read<uint32_t>(at + 24);
    const uint64_t names = Offset(m_file.Read<uint32_t>(at + 32));
    const uint64_t ordinals = Offset(m_file.Read<uint32_t>(at + 36));
    std::vector<bool> named(function_count, false);
    for (uint32_t i = 0; i < name_count; ++i) {
      exports->insert(m_file.String(Offset(m_file.Read<uint32_t>(names + 4 * uint64_t{i}))));
      const uint16_t slot = m_file.Read<uint16_t>(ordinals + 2 * uint64_t{i});
      if (slot < named.size()) named[slot] = true;
    }
    const uint64_t functions = Offset(m_file.Read<uint32_t>(at + 28));
    for (uint32_t slot = 0; slot < function_count; ++slot) {
      const bool used = m_file.Read<uint32_t>(functions + 4 * uint64_t{slot}) != 0;
      if (used && !named[slot]) exports->insert("#" + std::to_string(slot));
    }
  }

  /** The data of the first RT_VERSION (16) resource: type, then name, then
   *  language level of the resource tree, each entry taken by ID. */
  std::string VersionResource() const {
    const Directory directory = DataDirectory(kResources);
    if (directory.address == 0) return std::string();
    const uint64_t root = Offset(directory.address);
    constexpr uint32_t kSubdirectory = 0x80000000u;
    uint32_t entry = EntryWithId(root, 16);
    for (int level = 0; level < 2 && (entry & kSubdirectory) != 0; ++level)
      entry = FirstEntry(root + (entry & ~kSubdirectory));
    if (entry == 0 || (entry & kSubdirectory) != 0) return std::string();
    const uint64_t data = root + entry;  // data entry: RVA and size of the resource
    return m_file.Bytes(Offset(m_file.Read<uint32_t>(data)), m_file.Read<uint32_t>(data + 4));
  }

  /** The value of the entry with ID `id` in the resource directory at `at`; 0 if none. */
  uint32_t EntryWithId(uint64_t at, uint32_t id) const {
    const uint16_t named = m_file.Read<uint16_t>(at + 12);
    const uint16_t by_id = m_file.Read<uint16_t>(at + 14);
    for (uint32_t i = named; i < uint32_t{named} + by_id; ++i) {
      const uint64_t e = at + 16 + 8 * uint64_t{i};
      if (m_file.Read<uint32_t>(e) == id) return m_file.Read<uint32_t>(e + 4);
    }
    return 0;
  }
  uint32_t FirstEntry(uint64_t at) const {
    const uint32_t count = uint32_t{m_file.Read<uint16_t>(at + 12)} + m_file.Read<uint16_t>(at + 14);
    return count == 0 ? 0 : m_file.Read<uint32_t>(at + 16 + 4);
  }

  void ReadImports(std::set<std::string>* needed, std::set<std::string>* imported) const {
    // Import descriptors are 20 bytes with the DLL's name at 12 and its name
    // table at 0; delay-load descriptors 32 bytes with them at 4 and 16. Both
    // lists end with a zero entry, and so does each name table, whose entries
    // (a word wide) point to a two-byte hint and the name, or have the top
    // bit set for an import by ordinal.
    struct Table {
      DirectoryIndex index;
      uint64_t entry_size;
      uint64_t name_at;
      uint64_t names_at;
    };
    const bool pe32_plus = m_file.Read<uint16_t>(m_optional) == 0x20B;
    const uint64_t thunk_size = pe32_plus ? 8 : 4;
    for (const Table& table : {Table{kImports, 20, 12, 0}, Table{kDelayImports, 32, 4, 16}}) {
      const Directory directory = DataDirectory(table.index);
      if (directory.address == 0) continue;
      for (uint64_t at = Offset(directory.address);; at += table.entry_size) {
        const uint32_t name = m_file.Read<uint32_t>(at + table.name_at);
        if (name == 0) break;
        needed->insert(m_file.String(Offset(name)));
        const uint32_t names = m_file.Read<uint32_t>(at + table.names_at);
        if (names == 0) continue;
        for (uint64_t thunk = Offset(names);; thunk += thunk_size) {
          const uint64_t entry =
              pe32_plus ? m_file.Read<uint64_t>(thunk) : m_file.Read<uint32_t>(thunk);
          if (entry == 0) break;
          const bool by_ordinal = (entry >> (8 * thunk_size - 1)) != 0;
          if (!by_ordinal) imported->insert(m_file.String(Offset(static_cast<uint32_t>(entry)) + 2));
        }
      }
    }
  }

  const FileBytes& m_file;
  uint32_t m_header = 0;    // file offset of "PE\0\0"
  uint64_t m_optional = 0;  // file offset of the optional header
  std::vector<Section> m_sections;
};

// A version resource read back: the fixed part's file and product versions
// and the string table's values by key.
struct VersionInfo {
  bool fixed_found = false;
  uint32_t file_version[2] = {0, 0};     // most and least significant halves
  uint32_t product_version[2] = {0, 0};
  std::map<std::string, std::string> strings;
};

/** Its nodes: length, value length, type (1 text), a UTF-16 key, then the
 *  value and the children, each at a 4-byte boundary. Text is read as ASCII. */
void ReadVersionNode(const FileBytes& bytes, uint64_t at, uint64_t end, int depth,
                     VersionInfo* info) {
  const uint64_t length = bytes.Read<uint16_t>(at);
  const uint64_t value_length = bytes.Read<uint16_t>(at + 2);
  const bool text = bytes.Read<uint16_t>(at + 4) == 1;
  if (length < 6 || at + length > end || depth > 4) return;
  auto wide = [&](uint64_t from, uint64_t limit, uint64_t* after) {
    std::string out;
    uint64_t p = from;
    for (; p + 2 <= limit; p += 2) {
      const uint16_t c = bytes.Read<uint16_t>(p);
      if (c == 0) break;
      out += static_cast<char>(c);
    }
    *after = p + 2;
    return out;
  };
  auto aligned = [](uint64_t offset) { return (offset + 3) & ~uint64_t{3}; };
  uint64_t after_key = 0;
  const std::string key = wide(at + 6, at + length, &after_key);
  const uint64_t value_at = aligned(after_key);
  const uint64_t value_size = text ? 2 * value_length : value_length;
  if (key == "VS_VERSION_INFO" && value_size >= 52 && bytes.Read<uint32_t>(value_at) == 0xFEEF04BD) {
    info->fixed_found = true;
    info->file_version[0] = bytes.Read<uint32_t>(value_at + 8);
    info->file_version[1] = bytes.Read<uint32_t>(value_at + 12);
    info->product_version[0] = bytes.Read<uint32_t>(value_at + 16);
    info->product_version[1] = bytes.Read<uint32_t>(value_at + 20);
  }
  if (text && value_length > 0) {
    uint64_t ignored = 0;
    info->strings[key] = wide(value_at, value_at + value_size, &ignored);
  }
  for (uint64_t child = aligned(value_at + value_size); child + 6 <= at + length;) {
    const uint64_t child_length = bytes.Read<uint16_t>(child);
    if (child_length == 0) break;
    ReadVersionNode(bytes, child, at + length, depth + 1, info);
    child = aligned(child + child_length);
  }
}

VersionInfo ReadVersionInfo(const std::string& resource) {
  const FileBytes bytes(FileBytes::InMemory{}, resource);
  VersionInfo info;
  ReadVersionNode(bytes, 0, bytes.Size(), 0, &info);
  return info;
}

LibraryFacts FactsOf(const std::string& path) {
  FileBytes file(path);
  if (file.Starts("\x7f"
                  "ELF",
                  4))
    return ElfFile(file).Facts();
  if (file.Starts("MZ", 2)) return PeFile(file).Facts();
  return LibraryFacts{};
}

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

/** A library of the operating system or its C and C++ runtime. */
bool IsSystemLibrary(const std::string& name) {
  static const std::set<std::string> kSystem = {
      // Linux: the C library, the C++ runtime of the system compiler, the loader.
      "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "libstdc++.so.6", "libgcc_s.so.1",
      "ld-linux.so.2", "ld-linux-x86-64.so.2",
      // Windows: the system's own DLLs (compared in lower case, as the loader does).
      "kernel32.dll", "ntdll.dll", "msvcrt.dll", "ucrtbase.dll", "user32.dll", "advapi32.dll"};
  const std::string lower = Lowercase(name);
  // The sanitizer build links the compiler's sanitizer runtimes into everything.
  const bool sanitizer_runtime =
      lower.rfind("libasan.so", 0) == 0 || lower.rfind("libubsan.so", 0) == 0;
  return kSystem.count(lower) == 1 || lower.rfind("api-ms-win-", 0) == 0 || sanitizer_runtime;
}

class LibraryFile : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    facts = FactsOf(ovtest::LibraryPath(GetParam()));
    ASSERT_TRUE(facts.recognised) << ovtest::LibraryPath(GetParam()) << " is neither ELF nor PE";
  }
  LibraryFacts facts;
};

TEST_P(LibraryFile, CodeSectionEndsWithTheMarker) {
  ASSERT_TRUE(facts.has_code_section);
  EXPECT_EQ(facts.code_tail, std::string("OV_MODULE\0", kMarkerLength));
}

TEST_P(LibraryFile, ExportsOnlyMain) { EXPECT_EQ(facts.exports, std::set<std::string>{"main"}); }

TEST_P(LibraryFile, NeedsOnlySystemLibraries) {
  EXPECT_FALSE(facts.needed.empty());  // the reader found the library's needs at all
  for (const std::string& library : facts.needed) {
    EXPECT_TRUE(IsSystemLibrary(library)) << "needs " << library;
  }
}

// The modules start no threads, and a host that frees a library must get back
// everything the library took when it was loaded: the library takes nothing
// from a thread library (nothing that starts, suspends or redirects a
// thread), and a thread-local storage slot only if it also gives it back.
TEST_P(LibraryFile, ImportsNoThreadControlAndNoStorageSlotItNeverFrees) {
  EXPECT_FALSE(facts.imported.empty());  // the reader found the imported functions at all
  for (const char* name :
       {"_beginthreadex", "_beginthread", "CreateThread", "CreateRemoteThread", "SuspendThread",
        "ResumeThread", "SetThreadContext", "GetThreadContext", "pthread_create", "thrd_create"}) {
    EXPECT_EQ(facts.imported.count(name), 0u) << "imports " << name;
  }
  for (const auto& slot : {std::make_pair("TlsAlloc", "TlsFree"), std::make_pair("FlsAlloc", "FlsFree"),
                           std::make_pair("pthread_key_create", "pthread_key_delete")}) {
    if (facts.imported.count(slot.first) == 1) {
      EXPECT_EQ(facts.imported.count(slot.second), 1u) << "imports " << slot.first << " without "
                                                       << slot.second;
    }
  }
}

TEST_P(LibraryFile, LoaderFindsMainUnderItsPlainNameOnly) {
  std::string error;
  auto library = ovhost::DynamicLibrary::Open(ovtest::LibraryPath(GetParam()), &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_NE(library->Symbol("main"), nullptr);
  // Neither the source name nor a decorated form is visible.
  for (const char* hidden : {"ModuleMain", "_ModuleMain", "_main"}) {
    EXPECT_EQ(library->Symbol(hidden), nullptr) << hidden;
  }
}

// The file properties a user opens on the host machine name the module and the
// release: the fixed versions and the texts all say the project's version.
TEST_P(LibraryFile, DllCarriesTheReleaseVersionResource) {
  if (!facts.is_pe) GTEST_SKIP() << "version resources are a Windows DLL's";
  ASSERT_FALSE(facts.version_resource.empty()) << "no RT_VERSION resource";
  const VersionInfo info = ReadVersionInfo(facts.version_resource);
  ASSERT_TRUE(info.fixed_found);
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(OV_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  for (const uint32_t* version : {info.file_version, info.product_version}) {
    EXPECT_EQ(version[0], major << 16 | minor);
    EXPECT_EQ(version[1], patch << 16);
  }
  EXPECT_EQ(info.strings.at("FileVersion"), OV_PROJECT_VERSION);
  EXPECT_EQ(info.strings.at("ProductVersion"), OV_PROJECT_VERSION);
  EXPECT_EQ(info.strings.at("OriginalFilename"), std::string(GetParam()) + ".dll");
  EXPECT_FALSE(info.strings.at("FileDescription").empty());
  EXPECT_FALSE(info.strings.at("ProductName").empty());
}

INSTANTIATE_TEST_SUITE_P(Deliverables, LibraryFile, ::testing::Values("pulse_train", "sampler"));

// The platform's loader refuses a missing file or one that is no library
// with a reason for the host to show, and never with a crash or a dialog.
TEST(LoaderSeam, RefusesWhatIsNoLibraryWithAReason) {
  const std::string not_a_library = "loader_seam_not_a_library.bin";
  {
    std::ofstream out(not_a_library, std::ios::binary);
    out << "RIFF, but no code at all";
  }
  for (const std::string& path : {std::string("no_such_module_library_here"), not_a_library}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(ovhost::DynamicLibrary::Open(path, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  std::remove(not_a_library.c_str());
}

}  // namespace
