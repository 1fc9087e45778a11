/*
 * Tells from a file's bytes which platform a library is built for and whether the file is all
 * there. The first bytes choose a parser by their magic number, and that parser yields a kind and
 * a description. For a known kind, a second pass goes back to the open file and follows the
 * offsets and sizes its headers state, returning a reason as soon as one does not fit, or an empty
 * string. That pass relies on the first having accepted the header. RequireWholeLibrary turns
 * either failure into a UsageError.
 */
#include "LibraryKind.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "UsageError.h"

namespace ovtool {

namespace {

// Puts the value together byte by byte, so it depends neither on the host's byte order nor on
// alignment: the bytes 64 86 give 0x8664.
uint16_t Little16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not fit
// when shifted by 24.
uint32_t Little32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// ELF and PE number their processors separately, so the format has to be passed along. A code not
// listed falls out of the switch and is shown in hex: ELF machine 8 becomes "machine 0x8".
std::string MachineName(uint32_t machine, bool elf) {
  // ELF e_machine and PE Machine codes of the processors a user may meet.
  if (elf) {
    switch (machine) {
      case 3:
        return "x86";
      case 40:
        return "ARM";
      case 62:
        return "x86-64";
      case 183:
        return "AArch64";
      case 243:
        return "RISC-V";
    }
  } else {
    switch (machine) {
      case 0x14c:
        return "x86";
      case 0x8664:
        return "x86-64";
      case 0x1c0:
      case 0x1c4:
        return "ARM";
      case 0xaa64:
        return "ARM64";
    }
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(machine));
  return std::string("machine ") + code;
}

LibraryHeader Elf(const unsigned char* bytes, size_t size) {
  // e_ident[EI_CLASS] at 4, e_ident[EI_DATA] at 5, e_type at 16, e_machine at 18.
  if (size < 20) return {LibraryKind::kOther, "a truncated ELF header"};
  const int elf_class = bytes[4];
  if (elf_class != 1 && elf_class != 2) return {LibraryKind::kOther, "ELF of an unknown class"};
  const std::string bits = elf_class == 1 ? "ELF 32-bit" : "ELF 64-bit";
  // Checked before the machine is read, as Little16 would swap the bytes of a big-endian field.
  if (bytes[5] != 1) return {LibraryKind::kOther, bits + " big-endian"};
  const uint16_t machine = Little16(bytes + 18);
  LibraryHeader header{LibraryKind::kOther, bits + " " + MachineName(machine, true)};
  // Class and machine must both match. A 32-bit file for machine 62 therefore stays kOther,
  // described as "ELF 32-bit x86-64".
  if (elf_class == 2 && machine == 62) header.kind = LibraryKind::kLinuxX86_64;
  if (elf_class == 1 && machine == 3) header.kind = LibraryKind::kLinuxI686;
  if (elf_class == 2 && machine == 183) header.kind = LibraryKind::kLinuxAarch64;
  return header;
}

LibraryHeader Pe(const unsigned char* bytes, size_t size) {
  // The DOS header's e_lfanew at 0x3c points at "PE\0\0", then the machine.
  if (size < 0x40) return {LibraryKind::kOther, "a truncated DOS header"};
  const uint32_t pe_offset = Little32(bytes + 0x3c);
  // Six bytes are needed from the offset on: the four of the signature and two for the machine.
  // The subtraction cannot wrap, since size is at least 0x40 here; with 4096 bytes the last offset
  // accepted is 4090.
  if (pe_offset > size - 6) {
    return {LibraryKind::kOther, "an MZ file without a PE header"};
  }
  const unsigned char* pe = bytes + pe_offset;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
    return {LibraryKind::kOther, "an MZ file without a PE header"};
  }
  const uint16_t machine = Little16(pe + 4);
  LibraryHeader header{LibraryKind::kOther, "PE " + MachineName(machine, false)};
  // Only 32-bit x86 has a kind of its own among PE files; others keep kOther and are told apart by
  // the description.
  if (machine == 0x14c) header.kind = LibraryKind::kWindowsI686;
  return header;
}

LibraryHeader Wasm(const unsigned char* bytes, size_t size) {
  // "\0asm", then the binary format's version as a 32-bit little-endian word.
  if (size < 8) return {LibraryKind::kOther, "a truncated WebAssembly header"};
  const uint32_t version = Little32(bytes + 4);
  if (version != 1) {
    return {LibraryKind::kOther, "WebAssembly of binary version " + std::to_string(version)};
  }
  return {LibraryKind::kWasm32, "WebAssembly (wasm32)"};
}

}  // namespace

// Each test checks the size before it looks at the bytes, so an empty or very short file ends at
// the last return.
LibraryHeader ParseLibraryHeader(const unsigned char* bytes, size_t size) {
  if (size >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
    return Elf(bytes, size);
  }
  if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Pe(bytes, size);
  if (size >= 4 && bytes[0] == 0 && bytes[1] == 'a' && bytes[2] == 's' && bytes[3] == 'm') {
    return Wasm(bytes, size);
  }
  return {LibraryKind::kOther, "not a shared library (no ELF, PE or WebAssembly header)"};
}

namespace {

/** Reads pieces of an open file, within its size. */
class FileBytes {
 public:
  // Borrows the open file and does not close it, so it must not be used after the caller's fclose.
  FileBytes(std::FILE* file, uint64_t size) : m_file(file), m_size(size) {}
  uint64_t Size() const { return m_size; }
  /** `count` bytes at `offset`; false when they do not all lie in the file. */
  bool Read(uint64_t offset, size_t count, std::vector<unsigned char>* bytes) const {
    // Compares by subtraction because offset + count could wrap with values taken from a file.
    // With a size of 100, offset 90 and count 20, 20 > 10 refuses the read.
    if (offset > m_size || count > m_size - offset) return false;
    bytes->resize(count);
    if (count == 0) return true;
    // The cast loses nothing: offset is at most m_size, which came from ftell's long.
    return std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(bytes->data(), 1, count, m_file) == count;
  }

 private:
  std::FILE* m_file;
  uint64_t m_size;
};

uint64_t Little64(const unsigned char* bytes) {
  return Little32(bytes) | (static_cast<uint64_t>(Little32(bytes + 4)) << 32);
}

// Words the reason so that it can follow "is refused: " in RequireWholeLibrary's message.
std::string Ends(const char* what, uint64_t end, uint64_t size) {
  return std::string("it is cut short: its ") + what + " ends at byte " + std::to_string(end) +
         " of " + std::to_string(size);
}

/** Why an ELF file of a known class cannot be a whole shared library. */
std::string ElfIncomplete(const FileBytes& file, const unsigned char* header) {
  // The 64-bit layout has wider address fields, so nearly every offset below comes in a pair, the
  // 64-bit one first.
  const bool wide = header[4] == 2;
  std::vector<unsigned char> bytes;
  if (!file.Read(0, wide ? 64 : 52, &bytes)) return Ends("ELF header", wide ? 64 : 52, file.Size());
  const unsigned char* h = bytes.data();
  const uint16_t type = Little16(h + 16);
  if (type != 3) {
    return type == 1   ? "it is an object file, not a shared library"
           : type == 2 ? "it is an executable, not a shared library"
                       : "it is not a shared library (ELF type " + std::to_string(type) + ")";
  }
  const uint64_t ph_offset = wide ? Little64(h + 32) : Little32(h + 28);
  const uint64_t sh_offset = wide ? Little64(h + 40) : Little32(h + 32);
  const uint16_t ph_size = Little16(h + (wide ? 54 : 42)), ph_count = Little16(h + (wide ? 56 : 44));
  const uint16_t sh_size = Little16(h + (wide ? 58 : 46)), sh_count = Little16(h + (wide ? 60 : 48));
  if (ph_count == 0) return "it has no program headers, so nothing a loader maps";
  // The exact size matters to the loop below, which reads fields at fixed places within each
  // entry.
  if (ph_size != (wide ? 56 : 32)) return "its program headers are of a size no loader reads";
  std::vector<unsigned char> table;
  if (!file.Read(ph_offset, size_t{ph_count} * ph_size, &table)) {
    return Ends("program header table", ph_offset + uint64_t{ph_count} * ph_size, file.Size());
  }
  for (uint16_t i = 0; i < ph_count; ++i) {
    const unsigned char* entry = table.data() + size_t{i} * ph_size;
    const uint64_t offset = wide ? Little64(entry + 8) : Little32(entry + 4);
    // This is the segment's size in the file, not in memory; the memory size may be larger, as
    // zero-filled data has no bytes in the file.
    const uint64_t size = wide ? Little64(entry + 32) : Little32(entry + 16);
    if (offset > file.Size() || size > file.Size() - offset) {
      return Ends(("segment " + std::to_string(i)).c_str(), offset + size, file.Size());
    }
  }
  // Section headers may be stripped, as a loader works from the program headers, so their absence
  // is no reason to refuse.
  if (sh_count == 0) return "";
  if (sh_size != (wide ? 64 : 40)) return "its section headers are of a size no linker writes";
  if (!file.Read(sh_offset, size_t{sh_count} * sh_size, &table)) {
    return Ends("section header table", sh_offset + uint64_t{sh_count} * sh_size, file.Size());
  }
  for (uint16_t i = 0; i < sh_count; ++i) {
    const unsigned char* entry = table.data() + size_t{i} * sh_size;
    if (Little32(entry + 4) == 8) continue;  // SHT_NOBITS: takes no room in the file
    const uint64_t offset = wide ? Little64(entry + 24) : Little32(entry + 16);
    const uint64_t size = wide ? Little64(entry + 32) : Little32(entry + 20);
    if (offset > file.Size() || size > file.Size() - offset) {
      return Ends(("section " + std::to_string(i)).c_str(), offset + size, file.Size());
    }
  }
  return "";
}

/** Why a WebAssembly file cannot be a whole module: each section is an id
 *  byte and its length (unsigned LEB128, at most five bytes), and every one
 *  must end within the file, the last at its end. */
std::string WasmIncomplete(const FileBytes& file) {
  // Starts behind the magic and version, 8 bytes in all. A file that ends there has no sections
  // and passes.
  uint64_t at = 8;
  int index = 0;
  std::vector<unsigned char> bytes;
  while (at < file.Size()) {
    // Six bytes hold the id and the longest length allowed. Near the end of the file fewer are
    // taken, so a short last section is still read.
    const size_t head = static_cast<size_t>(std::min<uint64_t>(6, file.Size() - at));
    if (!file.Read(at, head, &bytes)) return Ends("section header", at + head, file.Size());
    const unsigned id = bytes[0];
    if (id > 12) {
      return "its section " + std::to_string(index) + " has the unknown id " + std::to_string(id);
    }
    uint64_t length = 0;
    size_t used = 1;
    for (int shift = 0;; shift += 7) {
      // The shifts 0, 7, 14, 21 and 28 stand for five bytes; a fifth byte that asks for another
      // brings 35 and is refused. This comes before the check of head, so an overlong length is
      // not mistaken for a cut file.
      if (shift > 28) return "its section " + std::to_string(index) + " has a malformed length";
      if (used >= head) {
        return Ends(("section " + std::to_string(index) + "'s header").c_str(), at + used + 1,
                    file.Size());
      }
      const unsigned char byte = bytes[used++];
      // Seven bits a byte, lowest first, the top bit saying that more follow: 80 02 gives 0 + (2
      // << 7) = 256. For a section at 8 that makes used 3 and end 8 + 3 + 256 = 267.
      length |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    const uint64_t end = at + used + length;
    if (end > file.Size()) return Ends(("section " + std::to_string(index)).c_str(), end, file.Size());
    // Each pass moves on by at least two bytes, the id and one length byte, so the loop ends even
    // when the lengths are 0.
    at = end;
    ++index;
  }
  return "";
}

/** Why a PE file cannot be a whole DLL. */
std::string PeIncomplete(const FileBytes& file, uint32_t pe_offset) {
  std::vector<unsigned char> coff;
  // The 4-byte signature and the 20-byte COFF header, whose fields are read below at offsets
  // counted from the signature.
  if (!file.Read(pe_offset, 24, &coff)) return Ends("PE header", pe_offset + 24ull, file.Size());
  const uint16_t sections = Little16(coff.data() + 6);
  const uint16_t optional_size = Little16(coff.data() + 20);
  const uint16_t characteristics = Little16(coff.data() + 22);
  if ((characteristics & 0x2000) == 0) return "it is a program, not a DLL";
  // The section table follows the optional header, whose size the file states: a PE offset of 128
  // and an optional header of 224 bytes put it at 128 + 24 + 224 = 376.
  const uint64_t table_at = uint64_t{pe_offset} + 24 + optional_size;
  std::vector<unsigned char> table;
  if (!file.Read(table_at, size_t{sections} * 40, &table)) {
    return Ends("section table", table_at + uint64_t{sections} * 40, file.Size());
  }
  for (uint16_t i = 0; i < sections; ++i) {
    const unsigned char* entry = table.data() + size_t{i} * 40;
    const uint64_t size = Little32(entry + 16), offset = Little32(entry + 20);
    // A section with no bytes in the file, such as uninitialised data, is passed over, since its
    // offset then points at nothing.
    if (size != 0 && (offset > file.Size() || size > file.Size() - offset)) {
      return Ends(("section " + std::to_string(i)).c_str(), offset + size, file.Size());
    }
  }
  return "";
}

}  // namespace

LibraryHeader ReadLibraryHeader(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw UsageError("cannot read module library '" + path + "'");
  std::fseek(file, 0, SEEK_END);
  const long end = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  // The PE header lies where the DOS header points, within the first page
  // for every linker we know; 4096 bytes hold it.
  std::vector<unsigned char> bytes(4096);
  const size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
  LibraryHeader header = ParseLibraryHeader(bytes.data(), size);
  // The whole size comes from ftell, not from the bytes read above, which stop at 4096.
  const FileBytes whole(file, end < 0 ? 0 : static_cast<uint64_t>(end));
  if (header.kind != LibraryKind::kOther) {
    // Among the known kinds left after WebAssembly, a first byte of 0x7f means ELF and anything
    // else PE. Reading 0x3c is within the bytes read, because Pe accepts nothing shorter than
    // 0x40.
    header.incomplete = header.kind == LibraryKind::kWasm32 ? WasmIncomplete(whole)
                        : bytes[0] == 0x7f ? ElfIncomplete(whole, bytes.data())
                                           : PeIncomplete(whole, Little32(bytes.data() + 0x3c));
  }
  std::fclose(file);
  return header;
}

LibraryHeader RequireWholeLibrary(const std::string& path) {
  const LibraryHeader header = ReadLibraryHeader(path);
  // The kind is tested first because incomplete is filled in only for known kinds; for kOther it
  // is empty and says nothing about the file.
  if (header.kind == LibraryKind::kOther) {
    throw UsageError("module library '" + path + "' is " + header.description);
  }
  if (!header.incomplete.empty()) {
    throw UsageError("module library '" + path + "' (" + header.description + ") is refused: " +
                     header.incomplete);
  }
  return header;
}

// The switch has no default, so a compiler can warn when a new kind is left out.
const char* KindName(LibraryKind kind) {
  switch (kind) {
    case LibraryKind::kLinuxX86_64:
      return "linux-x86_64";
    case LibraryKind::kLinuxI686:
      return "linux-i686";
    case LibraryKind::kWindowsI686:
      return "windows-i686";
    case LibraryKind::kLinuxAarch64:
      return "linux-aarch64";
    case LibraryKind::kWasm32:
      return "wasm32";
    case LibraryKind::kOther:
      break;
  }
  return "other";
}

// Settled when the program is compiled: a 32-bit build answers kLinuxI686 on a 64-bit system too.
LibraryKind OwnKind() {
#if defined(__EMSCRIPTEN__)
  return LibraryKind::kWasm32;
#elif defined(_WIN32) && defined(__i386__)
  return LibraryKind::kWindowsI686;
#elif defined(__linux__) && defined(__x86_64__)
  return LibraryKind::kLinuxX86_64;
#elif defined(__linux__) && defined(__i386__)
  return LibraryKind::kLinuxI686;
#elif defined(__linux__) && defined(__aarch64__)
  return LibraryKind::kLinuxAarch64;
#else
  return LibraryKind::kOther;
#endif
}

}  // namespace ovtool
