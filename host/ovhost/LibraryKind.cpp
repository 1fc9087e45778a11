/*
 * Classifies a library from its first bytes: the magic number selects the ELF or PE reader, which
 * extracts the machine code and returns a kind plus a description for messages. Anything
 * unrecognised becomes kOther with a description of what was found, so a bad header is a result
 * and not an exception. An exception is thrown when the file cannot be opened. OwnKind gives the
 * kind to compare the result with.
 */
#include "LibraryKind.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "UsageError.h"

namespace ovtool {

namespace {

uint16_t Little16(const unsigned char* bytes) {
  // Low byte first: 0x64, 0x86 gives 0x8664.
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t Little32(const unsigned char* bytes) {
  // Each byte is widened before its shift, because a promoted int would overflow when a byte of
  // 0x80 or more moves up 24 bits.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// ELF and PE number processors separately, so the code means nothing without the format. An
// unlisted code is shown in hex, for example "machine 0x8".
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
  // Refused before the machine is read, since Little16 would swap its bytes.
  if (bytes[5] != 1) return {LibraryKind::kOther, bits + " big-endian"};
  const uint16_t machine = Little16(bytes + 18);
  LibraryHeader header{LibraryKind::kOther, bits + " " + MachineName(machine, true)};
  // Class and machine must both match. A 32-bit ELF for machine 62 stays kOther and is described
  // as "ELF 32-bit x86-64".
  if (elf_class == 2 && machine == 62) header.kind = LibraryKind::kLinuxX86_64;
  if (elf_class == 1 && machine == 3) header.kind = LibraryKind::kLinuxI686;
  if (elf_class == 2 && machine == 183) header.kind = LibraryKind::kLinuxAarch64;
  return header;
}

LibraryHeader Pe(const unsigned char* bytes, size_t size) {
  // The DOS header's e_lfanew at 0x3c points at "PE\0\0", then the machine.
  if (size < 0x40) return {LibraryKind::kOther, "a truncated DOS header"};
  const uint32_t pe_offset = Little32(bytes + 0x3c);
  // Six bytes are needed, four of signature and two of machine. The size is at least 64 here, so
  // the subtraction cannot wrap; with 4096 bytes the last accepted offset is 4090.
  if (pe_offset > size - 6) {
    return {LibraryKind::kOther, "an MZ file without a PE header"};
  }
  const unsigned char* pe = bytes + pe_offset;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
    return {LibraryKind::kOther, "an MZ file without a PE header"};
  }
  const uint16_t machine = Little16(pe + 4);
  LibraryHeader header{LibraryKind::kOther, "PE " + MachineName(machine, false)};
  // Other PE machines, x86-64 included, keep kOther and differ in the description alone.
  if (machine == 0x14c) header.kind = LibraryKind::kWindowsI686;
  return header;
}

}  // namespace

// Each magic test checks the size first, so an empty or very short input reaches the last return
// without a byte being read.
LibraryHeader ParseLibraryHeader(const unsigned char* bytes, size_t size) {
  if (size >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
    return Elf(bytes, size);
  }
  if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Pe(bytes, size);
  return {LibraryKind::kOther, "not a shared library (no ELF or PE header)"};
}

LibraryHeader ReadLibraryHeader(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw UsageError("cannot read module library '" + path + "'");
  // The PE header lies where the DOS header points, within the first page
  // for every linker we know; 4096 bytes hold it.
  std::vector<unsigned char> bytes(4096);
  // A file shorter than the buffer gives a smaller size, and the parser must get that count and
  // not the buffer's length.
  const size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return ParseLibraryHeader(bytes.data(), size);
}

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
    case LibraryKind::kOther:
      break;
  }
  return "other";
}

// Settled at compile time by the target, so a 32-bit build reports a 32-bit kind even on a 64-bit
// system.
LibraryKind OwnKind() {
#if defined(_WIN32) && defined(__i386__)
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
