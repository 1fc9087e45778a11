// What the framework test module tells its host, and the pins it declares.
#pragma once

#include <cstdint>

/** Request codes of this module only; a host answers them with 0. */
enum TestModuleRequest : int32_t {
  kTestRoutineA = 100,         // index: bufferOffset, value: sampleFrames, ptr: SampleClock()
  kTestRoutineB = 101,         // likewise, from the second routine
  kTestPinChange = 102,        // index: pin, value: its status, ptr: raw 32 bits of its variable
  kTestDataEvent = 103,        // index: data, value: the 16-bit value, ptr: time stamp
  kTestFloatEnvironment = 104, // value: the SSE control word the routine runs with;
                               // index: its x87 control word (32-bit x86), else 0
};

/** Pin indexes. */
enum TestModulePin : int32_t {
  kTestAudioIn = 0,
  kTestAudioOut = 1,
  kTestBool = 2,
  kTestFloat = 3,
  kTestHostManaged = 4,
  kTestNoStorage = 5,  // datatype 7, which has no storage rule
  kTestEnum = 6,       // the last declared pin: extra pins copy it
  kTestDeclaredPins = 7,
};

/** Data-event commands (the event's intParam). */
enum TestModuleCommand : int32_t {
  kTestUseRoutineB = 1,       // switch the routine while the event is handled
  kTestTransmitStatus = 2,    // pin (16-bit value) reports Streaming at the clock
  kTestReportOwnStatus = 3,   // pin (16-bit value) reports its own current status
  // Faults a module could commit against the framework, for its checks:
  kTestQueueStaleEvent = 4,   // put an event stamped before the clock at the queue's head
  kTestHandleEarlyEvent = 5,  // hand HandleEvent an event that is not due yet
};
