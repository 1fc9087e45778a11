/** @file
 * A wasm32 module library as the host layer drives one when it runs as
 * WebAssembly itself (ovhost's wasm32 companion under node). The library is
 * an instance of its own, with a memory of its own: its records, texts, pin
 * variables and buffers are addresses in that memory, not in ours. So `main`
 * hands the host a record in our memory that stands for the module's, with
 * dispatcher and process entries that carry each call across: the records a
 * call passes (PinProperties, ModuleProperties, OvEvent) are copied into the
 * module's memory and what it wrote is copied back, texts and pin variables
 * turned into addresses of ours; before Process every audio pin's buffer is
 * copied in, the same buffer of ours always to the same place so that
 * in-place use and offsets behave as in one memory, and what the module wrote
 * is copied back word by word; the module's calls of its own malloc and free
 * during Process reach the heap call counter. The module's host callback comes back to the
 * callback `main` was given. The JavaScript side (ovhost-companion.mjs, with
 * web/module-host/ModuleHost.mjs) holds the library's instance.
 */
#pragma once

#include <cstddef>
#include <string>

#include "OvProtocol.h"

namespace ovhost {

/** Instantiates the library at `path` on the JavaScript side; false with
 *  `error` set when it is no module library. One library per program. */
bool LoadWasmLibrary(const std::string& path, std::string* error);

/** The loaded library's `main`, as the host calls it. */
ModuleRecord* WasmLibraryMain(HostCallback callback);

/** How long the module's own process entry took in the last Process, in
 *  seconds: the time the host layer measures around Process also holds the
 *  copies between the two memories, which are no part of the module's. */
double WasmProcessSeconds();

/** What this program does when the module trapped, ended the run or handed
 *  over what cannot be read (`crashed`, with how), or grew its memory past
 *  the limit (`out_of_memory`, with the growth in bytes). Neither returns. */
void SetWasmFaultHandlers(void (*crashed)(const char* how), void (*out_of_memory)(size_t bytes));

}  // namespace ovhost
