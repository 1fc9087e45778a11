/*
 * Calls a module's entry point, dispatcher and process function under conditions the caller picks.
 * On 32-bit x86 the arguments are packed into 32-bit words and passed, with a stack offset and an
 * x87 control word, to an external routine that makes the call and fills in the x87 words found
 * afterwards. On other targets the calls go straight through, the conditions are ignored, and the
 * status is reported as 0.
 */
#include "ForeignCall.h"

#include <cstring>

#if defined(__i386__)
extern "C" uint32_t ov_foreign_call(const void* function, const uint32_t* words, uint32_t count,
                                    uint32_t stack_offset, uint32_t x87_control,
                                    uint32_t* x87_after);
#endif

namespace ovtest {

namespace {

// Copies the bits instead of converting, so the float 1.0f travels as 0x3F800000 and not as the
// integer 1. The size check stops a type that needs two words at compile time.
template <class T>
uint32_t Word(T value) {
  static_assert(sizeof(T) == 4, "one argument word");
  uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

#if defined(__i386__)
uint32_t Call(const void* function, const uint32_t* words, uint32_t count,
              const ForeignConditions& conditions, X87After* after) {
  // A control word of 0 means the caller's own, read just before the call.
  const uint16_t control = conditions.x87_control != 0 ? conditions.x87_control : X87ControlWord();
  uint32_t found[2] = {0, 0};
  const uint32_t result =
      ov_foreign_call(function, words, count, conditions.stack_offset, control, found);
  // The control word comes first and the status second, in the member order of X87After; a null
  // `after` discards both.
  if (after != nullptr) *after = {found[0], found[1]};
  return result;
}
#endif

}  // namespace

bool ForeignCallsSupported() {
#if defined(__i386__)
  return true;
#else
  return false;
#endif
}

uint16_t X87ControlWord() {
#if defined(__i386__) || defined(__x86_64__)
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
#else
  return 0;
#endif
}

ModuleRecord* ForeignMain(void* main, HostCallback callback, const ForeignConditions& conditions,
                          X87After* after) {
#if defined(__i386__)
  const uint32_t words[] = {Word(callback)};
  return reinterpret_cast<ModuleRecord*>(Call(main, words, 1, conditions, after));
#else
  (void)conditions;
  if (after != nullptr) *after = {X87ControlWord(), 0};
  return reinterpret_cast<ModuleRecord* (*)(HostCallback)>(main)(callback);
#endif
}

int ForeignDispatch(ModuleRecord* record, int opcode, int index, int value, void* ptr, float opt,
                    const ForeignConditions& conditions, X87After* after) {
#if defined(__i386__)
  // The words follow the dispatcher's parameter order, and the count passed below must match their
  // number.
  const uint32_t words[] = {Word(record), Word(opcode), Word(index),
                            Word(value),  Word(ptr),    Word(opt)};
  return static_cast<int>(
      Call(reinterpret_cast<const void*>(record->dispatcher), words, 6, conditions, after));
#else
  (void)conditions;
  const int result = record->dispatcher(record, opcode, index, value, ptr, opt);
  if (after != nullptr) *after = {X87ControlWord(), 0};
  return result;
#endif
}

void ForeignProcess(ModuleRecord* record, int bufferOffset, int sampleFrames,
                    const ForeignConditions& conditions, X87After* after) {
#if defined(__i386__)
  const uint32_t words[] = {Word(record), Word(bufferOffset), Word(sampleFrames)};
  // The result word is dropped, since the process function gives nothing back.
  Call(reinterpret_cast<const void*>(record->process), words, 3, conditions, after);
#else
  (void)conditions;
  record->process(record, bufferOffset, sampleFrames);
  if (after != nullptr) *after = {X87ControlWord(), 0};
#endif
}

}  // namespace ovtest
