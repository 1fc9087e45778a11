// What kind of program a module library is made for, read from its file
// header (the ELF class and machine, or the PE machine), never from its name:
// ovhost loads a library of its own kind itself, and hands one of another
// kind it can run to a companion of that kind.
#pragma once

#include <string>

namespace ovtool {

enum class LibraryKind {
  kLinuxX86_64,   // ELF, 64-bit, x86-64
  kLinuxI686,     // ELF, 32-bit, x86
  kWindowsI686,   // PE, x86
  kLinuxAarch64,  // ELF, 64-bit, AArch64
  kOther,         // a header of some other system or processor, or none
};

struct LibraryHeader {
  LibraryKind kind = LibraryKind::kOther;
  /** What the header says, for messages: "ELF 32-bit ARM", "PE x86-64",
   *  "not a shared library (no ELF or PE header)". */
  std::string description;
};

/** Reads the header of `path`; throws UsageError when the file cannot be read. */
LibraryHeader ReadLibraryHeader(const std::string& path);
/** The same, of the first bytes of a file. */
LibraryHeader ParseLibraryHeader(const unsigned char* bytes, size_t size);

/** The preset's name of a kind: "linux-x86_64", "linux-i686", "windows-i686". */
const char* KindName(LibraryKind kind);
/** The kind this program is. */
LibraryKind OwnKind();

}  // namespace ovtool
