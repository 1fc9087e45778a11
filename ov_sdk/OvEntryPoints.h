/** @file
 * The three functions through which the host reaches a module. They find the
 * module object through the record and forward; they keep no state.
 */
#pragma once

#include "OvProtocol.h"

/** Stored in ModuleRecord::dispatcher. Close (1) also destroys the object. */
int DispatchEntry(ModuleRecord* record, int opcode, int index, int value, void* ptr,
                  float opt) noexcept;

/** Stored in ModuleRecord::process. */
void ProcessEntry(ModuleRecord* record, int bufferOffset, int sampleFrames) noexcept;
