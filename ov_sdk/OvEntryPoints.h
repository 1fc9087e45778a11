/** @file
 * The three functions through which the host reaches a module. They find the
 * module object through the record and forward; they keep no state.
 */
#pragma once

#include "OvProtocol.h"

#if defined(__i386__)
/** Marks a function the host calls. On 32-bit x86 the host, built by another
 *  compiler, may keep only the 4-byte stack alignment of the older ABI, while
 *  the module's code is compiled for 16 bytes (it keeps SSE values on the
 *  stack with aligned moves): such a function realigns the stack on entry. */
#define OV_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define OV_HOST_ENTRY
#endif

/** Stored in ModuleRecord::dispatcher. Close (1) also destroys the object. */
OV_HOST_ENTRY int DispatchEntry(ModuleRecord* record, int opcode, int index, int value, void* ptr,
                                float opt) noexcept;

/** Stored in ModuleRecord::process. */
OV_HOST_ENTRY void ProcessEntry(ModuleRecord* record, int bufferOffset, int sampleFrames) noexcept;
