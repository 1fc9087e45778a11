/** @file
 * How the library's one public function gets its plain name. C++ reserves
 * `main` for the program's entry, so the function is ModuleMain in the
 * source and the toolchain gives it the exported name `main`: on ELF an
 * assembler label makes `main` its symbol (hidden visibility and the version
 * script keep everything else local); on Windows the module definition file
 * exports.def lists it as `main`, which avoids the leading underscore a
 * 32-bit cdecl symbol gets and is the only export of the DLL.
 */
#pragma once

#if defined(_WIN32)
#define OV_EXPORT_MAIN
#define OV_SYMBOL_MAIN
#elif defined(__wasm__)
#define OV_EXPORT_MAIN __attribute__((export_name("main")))
#define OV_SYMBOL_MAIN
#else
/** Gives ModuleMain default visibility: the one symbol a library shows. */
#define OV_EXPORT_MAIN __attribute__((visibility("default")))
/** Names ModuleMain's symbol `main`. */
#define OV_SYMBOL_MAIN __asm__("main")
#endif
