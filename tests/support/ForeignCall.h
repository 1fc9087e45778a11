// Calls into a module library the way a host built by another compiler may
// make them on 32-bit x86: with the stack only 4-byte aligned and with the
// host's own x87 control word. Elsewhere the calls are plain calls.
#pragma once

#include <cstdint>

#include "OvProtocol.h"

namespace ovtest {

/** What a host call looks like from the inside. */
struct ForeignConditions {
  uint32_t stack_offset = 0;  // bytes past a 16-byte boundary at the call: 0, 4, 8, 12
  uint16_t x87_control = 0;   // the host's x87 control word; 0: the caller's own
};

/** The x87 control and status words found when a call returned. */
struct X87After {
  uint32_t control = 0;
  uint32_t status = 0;
};

/** Whether the calls really are made under the conditions (32-bit x86). */
bool ForeignCallsSupported();

/** The caller's x87 control word now (0 where there is no x87 unit). */
uint16_t X87ControlWord();

ModuleRecord* ForeignMain(void* main, HostCallback callback, const ForeignConditions& conditions,
                          X87After* after);
int ForeignDispatch(ModuleRecord* record, int opcode, int index, int value, void* ptr, float opt,
                    const ForeignConditions& conditions, X87After* after);
void ForeignProcess(ModuleRecord* record, int bufferOffset, int sampleFrames,
                    const ForeignConditions& conditions, X87After* after);

}  // namespace ovtest
