/** @file
 * The host protocol: every record, function type and code that crosses the
 * boundary between a module library and the host.
 *
 * Layouts are those of the 32-bit x86 target (little-endian, int and pointers
 * 4 bytes, no gaps). On wider targets the field order and the integer widths
 * stay, address fields become pointer-sized and the compiler's natural
 * alignment applies, so a host declaring the same structs agrees with us.
 * Offsets in the comments are the 32-bit ones.
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct ModuleRecord;

/** Called by the module to ask the host for a service (see #HostCode). */
using HostCallback = int (*)(ModuleRecord* record, int code, int index, int value, void* ptr,
                             float opt);
/** Stored in ModuleRecord::dispatcher; the host's way to send a #DispatchCode. */
using DispatcherFunction = int (*)(ModuleRecord* record, int opcode, int index, int value,
                                   void* ptr, float opt);
/** Stored in ModuleRecord::process; renders one block of audio. */
using ProcessFunction = void (*)(ModuleRecord* record, int bufferOffset, int sampleFrames);

/** The host's handle on one module instance; embedded in the module object.
 *  108 bytes on the 32-bit target; lives from main() to the end of Close. */
struct ModuleRecord {
  int32_t magic;                   ///<  0: kModuleMagic
  DispatcherFunction dispatcher;   ///<  4: the library's DispatchEntry
  uint8_t reserved_zero_8[12];     ///<  8: zero
  int32_t reserved_word_20;        ///< 20: zero
  int32_t reserved_word_24;        ///< 24: zero
  int32_t reserved_word_28;        ///< 28: zero
  void* object;                    ///< 32: the module object; opaque to the host
  int32_t reserved_word_36;        ///< 36: zero
  int32_t reserved_word_40;        ///< 40: always 1
  ProcessFunction process;         ///< 44: the library's ProcessEntry
  uint8_t reserved_zero_48[60];    ///< 48: zero
};

/** "OVP{" read as a little-endian word: bytes 7B 50 56 4F in memory. */
constexpr int32_t kModuleMagic = 0x4F56507B;

/** Filled in place by the module on #DispatchCode 9; the caller owns it. */
struct ModuleProperties {
  const char* name;   ///<  0: display name; static text of the library
  const char* id;     ///<  4: unique identifier; static text
  const char* about;  ///<  8: several lines separated by "\n"; static text
  int32_t flags;      ///< 12: 0x200 is the only value used
};

/** Filled in place by the module on #DispatchCode 6; fields it does not describe
 *  keep what the caller put there. */
struct PinProperties {
  void* variable;             ///<  0: the module's variable for this pin (see #PinDatatype)
  int32_t direction;          ///<  4: #PinDirection
  int32_t datatype;           ///<  8: #PinDatatype
  const char* name;           ///< 12: display name; leading spaces belong to it
  const char* defaultValue;   ///< 16: decimal text; for an Enum pin the item index
  const char* datatypeExtra;  ///< 20: Enum item list, "," separated, no added spaces
  int32_t flags;              ///< 24: 0x200 is the only value used
};

/** A timed message for the module. The host owns the record it passes with
 *  #DispatchCode 7; the module copies it before returning. */
struct OvEvent {
  uint32_t time_stamp;  ///<  0: sample-clock time at which the event applies
  int32_t eventType;    ///<  4: #EventType
  int32_t intParam;     ///<  8: PinUpdate: new #PinStatus. Data: first value
  int32_t intParam2;    ///< 12: PinUpdate: new value (a Float pin's bit pattern).
                        ///<     Data: 16-bit value in the low half
  void* ptrParam;       ///< 16: PinUpdate: pin index. DeferredCall: DeferredCall*
  OvEvent* next;        ///< 20: link of the module's own queue; never read from the host
};

/** Carried by a DeferredCall event. Ownership passes to the module with the
 *  event; the creator allocates it with the global operator new, the module
 *  releases it with the global operator delete after calling it. */
struct DeferredCall {
  void* userData;                  ///< 0: passed to callback
  int (*callback)(void* userData); ///< 4: result ignored
};

/** Host -> module: the opcode of DispatchEntry. */
enum DispatchCode : int32_t {
  kDispatchOpen = 0,                 ///< -> 0
  kDispatchClose = 1,                ///< -> 1; object and record destroyed
  kDispatchSetSampleRate = 2,        ///< opt: Hz -> 0
  kDispatchSetBlockSize = 3,         ///< value: frames -> 0
  kDispatchReservedQueryB = 4,       ///< ptr -> 0 or 1
  kDispatchReservedQueryA = 5,       ///< ptr -> 0 or 1
  kDispatchGetPinProperties = 6,     ///< index, ptr: PinProperties* -> 1 when described
  kDispatchAddEvent = 7,             ///< ptr: OvEvent*, copied -> 0
  kDispatchResume = 8,               ///< -> 0
  kDispatchGetModuleProperties = 9,  ///< ptr: ModuleProperties* -> 1 when described
  kDispatchQueueEmpty = 10,          ///< -> 1 when no event is queued
};

/** Module -> host: the code of HostCallback. */
enum HostCode : int32_t {
  kHostReportPinStatus = 0,  ///< index: pin, value: #PinStatus, ptr: sample time
  kHostForwardPinValue = 2,  ///< index: pin, value: the HostManaged update's value
  kHostGetSampleClock = 3,   ///< -> the time of the next sample to be processed
  kHostRequestSleep = 10,    ///< asks to put the module to sleep; answer ignored
  kHostGetPinCount = 14,     ///< -> pins the host holds for this instance
};

/** Larger is more active; compared by size. */
enum PinStatus : int32_t {
  kPinStatic = 0,     ///< the pin's value does not change
  kPinOneOff = 1,     ///< changed once; falls back to Static once the module has been told
  kPinStreaming = 2,  ///< the pin carries a changing signal
};

/** PinProperties::direction; for the host, the framework never reads it. */
enum PinDirection : int32_t {
  kPinIn = 0,       ///< an input
  kPinOut = 1,      ///< an output, written by the module
  kPinSetting = 3,  ///< receives PinUpdate events like an input
};

/** PinProperties::datatype: what the pin's variable holds and what a
 *  PinUpdate stores in it. Every update also sets the status and tells the
 *  module. */
enum PinDatatype : int32_t {
  kPinEnum = 0,         ///< int variable; an update stores the low 16 bits
  kPinHostManaged = 1,  ///< no variable; the value goes back to the host
  kPinBool = 4,         ///< one byte: 1 when the value is nonzero
  kPinAudio = 5,        ///< float* written by the host; an update stores nothing
  kPinFloat = 6,        ///< float; an update stores the value's bits unchanged
};

/** OvEvent::eventType; an event is applied when the clock reaches its time
 *  stamp, and an event of any other type is dropped. */
enum EventType : int32_t {
  kEventPinUpdate = 0,     ///< pin ptrParam takes status intParam and value intParam2
  kEventData = 2,          ///< reaches OVModule_base::OnDataEvent
  kEventDeferredCall = 3,  ///< calls the DeferredCall at ptrParam, then releases it
};

/** The one value the flags of ModuleProperties and PinProperties take. */
constexpr int32_t kFlagsUsed = 0x200;

#if defined(__i386__) || defined(_M_IX86) || defined(__wasm32__)
// The 32-bit x86 target is the protocol's reference: hold it to the byte.
// wasm32 has 4-byte pointers and ints as well, so a JavaScript host reads
// the same offsets.
static_assert(sizeof(ModuleRecord) == 108, "ModuleRecord size");
static_assert(offsetof(ModuleRecord, magic) == 0, "magic");
static_assert(offsetof(ModuleRecord, dispatcher) == 4, "dispatcher");
static_assert(offsetof(ModuleRecord, reserved_zero_8) == 8, "zero area at 8");
static_assert(offsetof(ModuleRecord, reserved_word_20) == 20, "word at 20");
static_assert(offsetof(ModuleRecord, reserved_word_24) == 24, "word at 24");
static_assert(offsetof(ModuleRecord, reserved_word_28) == 28, "word at 28");
static_assert(offsetof(ModuleRecord, object) == 32, "object");
static_assert(offsetof(ModuleRecord, reserved_word_36) == 36, "word at 36");
static_assert(offsetof(ModuleRecord, reserved_word_40) == 40, "word at 40");
static_assert(offsetof(ModuleRecord, process) == 44, "process");
static_assert(offsetof(ModuleRecord, reserved_zero_48) == 48, "zero area at 48");

static_assert(sizeof(ModuleProperties) == 16, "ModuleProperties size");
static_assert(offsetof(ModuleProperties, name) == 0, "name");
static_assert(offsetof(ModuleProperties, id) == 4, "id");
static_assert(offsetof(ModuleProperties, about) == 8, "about");
static_assert(offsetof(ModuleProperties, flags) == 12, "flags");

static_assert(sizeof(PinProperties) == 28, "PinProperties size");
static_assert(offsetof(PinProperties, variable) == 0, "variable");
static_assert(offsetof(PinProperties, direction) == 4, "direction");
static_assert(offsetof(PinProperties, datatype) == 8, "datatype");
static_assert(offsetof(PinProperties, name) == 12, "name");
static_assert(offsetof(PinProperties, defaultValue) == 16, "defaultValue");
static_assert(offsetof(PinProperties, datatypeExtra) == 20, "datatypeExtra");
static_assert(offsetof(PinProperties, flags) == 24, "flags");

static_assert(sizeof(OvEvent) == 24, "OvEvent size");
static_assert(offsetof(OvEvent, time_stamp) == 0, "time_stamp");
static_assert(offsetof(OvEvent, eventType) == 4, "eventType");
static_assert(offsetof(OvEvent, intParam) == 8, "intParam");
static_assert(offsetof(OvEvent, intParam2) == 12, "intParam2");
static_assert(offsetof(OvEvent, ptrParam) == 16, "ptrParam");
static_assert(offsetof(OvEvent, next) == 20, "next");

static_assert(sizeof(DeferredCall) == 8, "DeferredCall size");
static_assert(offsetof(DeferredCall, userData) == 0, "userData");
static_assert(offsetof(DeferredCall, callback) == 4, "callback");
#endif
