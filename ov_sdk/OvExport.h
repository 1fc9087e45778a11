// How the library's one public function gets its plain name. C++ reserves
// `main` for the program's entry, so the function has another name in the
// source and is given the symbol name `main` by the toolchain: an assembler
// label on ELF and on 32-bit Windows (where a plain cdecl name would
// otherwise get a leading underscore).
#pragma once

#if defined(_WIN32)
#define OV_EXPORT_MAIN __declspec(dllexport)
#else
#define OV_EXPORT_MAIN __attribute__((visibility("default")))
#endif

#define OV_SYMBOL_MAIN __asm__("main")
