// What kind of program a module library is made for, read from its file
// header (the ELF class and machine, the PE machine, or WebAssembly's magic
// and version), never from its name:
// ovhost hands every library to a companion of its kind. Before any program
// maps the file, its headers are read as outside input: a file that is not a
// whole shared library (cut short, an object file, an executable) is refused,
// as the loader would otherwise map pages past its end and fault on them.
#pragma once

#include <string>

namespace ovtool {

enum class LibraryKind {
  kLinuxX86_64,   // ELF, 64-bit, x86-64
  kLinuxI686,     // ELF, 32-bit, x86
  kWindowsI686,   // PE, x86
  kLinuxAarch64,  // ELF, 64-bit, AArch64
  kWasm32,        // a WebAssembly module, version 1 (run under node)
  kOther,         // a header of some other system or processor, or none
};

struct LibraryHeader {
  LibraryHeader(LibraryKind kind = LibraryKind::kOther, std::string description = "")
      : kind(kind), description(std::move(description)) {}
  LibraryKind kind;
  /** What the header says, for messages: "ELF 32-bit ARM", "PE x86-64",
   *  "not a shared library (no ELF or PE header)". */
  std::string description;
  /** Why the file cannot be a whole library of its kind ("it is cut short:
   *  its segment 2 ends at byte 20480 of 20000"); "" when nothing says so. */
  std::string incomplete;
};

/** Reads the header of `path` and, for a kind ovhost knows, checks that
 *  every table and segment it names lies within the file; throws UsageError
 *  when the file cannot be read. */
LibraryHeader ReadLibraryHeader(const std::string& path);
/** The kind of the first bytes of a file, without the check of its extent. */
LibraryHeader ParseLibraryHeader(const unsigned char* bytes, size_t size);
/** ReadLibraryHeader, with a UsageError naming the file when it is not a
 *  whole library of a kind ovhost knows (the message says what it is). */
LibraryHeader RequireWholeLibrary(const std::string& path);

/** The preset's name of a kind: "linux-x86_64", "linux-i686", "windows-i686",
 *  "linux-aarch64", "wasm32". */
const char* KindName(LibraryKind kind);
/** The kind this program is. */
LibraryKind OwnKind();

}  // namespace ovtool
