#include "Module.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

enum class Fault {
  kExitInMain,
  kSegfaultInMain,
  kSpinInMain,
  kSpinInConstructor,
  kSegfaultInProcess,
  kWildStoreInProcess,
  kSpinInProcess,
  kGarbageRecord,
  kZeroedRecord,
  kHugeAllocation,
  kSlowOnDenormals,
  kSpinInLaterProcess,
};

constexpr Fault kFault = Fault::OV_HOSTILE_FAULT;

/** The blocks kSpinInLaterProcess processes before it spins. */
constexpr int kBlocksBeforeTheSpin = 64;
int g_blocks_processed = 0;

/** Never returns; volatile, so the compiler keeps the loop. */
[[noreturn]] void Spin() {
  volatile unsigned turns = 0;
  while (true) turns = turns + 1;
}

void WriteThroughNull() {
  volatile int* volatile nowhere = nullptr;  // volatile both: a store the compiler keeps
  *nowhere = 1;
}

/** A store far from any object: outside a wasm32 library's memory (a trap
 *  there, where a store through a null pointer lands in its memory), in no
 *  mapping of a native process. */
void WriteFarAway() {
  volatile int* volatile far_away = reinterpret_cast<int*>(uintptr_t{0xFFFFFFF0u});
  *far_away = 1;
}

/** Ends the process at once, as a library calling exit() or _exit() would. */
[[noreturn]] void EndProcess() {
#if defined(_WIN32)
  ExitProcess(0);
#else
  _exit(0);
#endif
}

/** Runs as the library loads, before the host has called anything. */
struct LoadTimeConstructor {
  LoadTimeConstructor() {
    if (kFault == Fault::kSpinInConstructor) Spin();
  }
} g_load_time_constructor;

}  // namespace

Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback), m_input(nullptr), m_output(nullptr) {
  if (kFault == Fault::kExitInMain) EndProcess();
  if (kFault == Fault::kSegfaultInMain) WriteThroughNull();
  if (kFault == Fault::kSpinInMain) Spin();
  if (kFault == Fault::kGarbageRecord) {
    // Not the magic word, and a dispatcher that points nowhere.
    Record()->magic = 0x21474E57;
    std::memset(static_cast<void*>(&Record()->dispatcher), 0x5A, sizeof Record()->dispatcher);
  }
  if (kFault == Fault::kZeroedRecord) std::memset(static_cast<void*>(Record()), 0, sizeof(ModuleRecord));
}

void Module::Open() {
  if (kFault == Fault::kHugeAllocation) {
    // 4 GiB in blocks of 256 MiB, never touched: a host without a limit
    // gives it all.
    for (int block = 0; block < 16; ++block) {
      char* volatile taken = new char[size_t{256} << 20];
      (void)taken;
    }
  }
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->name = "Hostile";
  properties->id = "ov_sdk hostile test module";
  properties->about = "Attacks its host on purpose.";
  properties->flags = kFlagsUsed;
  return true;
}

bool Module::GetPinProperties(int index, PinProperties* properties) {
  switch (index) {
    case 0:
      properties->name = "In";
      properties->variable = &m_input;
      properties->direction = kPinIn;
      properties->datatype = kPinAudio;
      properties->defaultValue = "0";
      return true;
    case 1:
      properties->name = "Out";
      properties->variable = &m_output;
      properties->direction = kPinOut;
      properties->datatype = kPinAudio;
      return true;
    default:
      return false;
  }
}

void Module::SubProcess(int bufferOffset, int sampleFrames) {
  if (kFault == Fault::kSegfaultInProcess) WriteThroughNull();
  if (kFault == Fault::kWildStoreInProcess) WriteFarAway();
  if (kFault == Fault::kSpinInProcess) Spin();
  if (kFault == Fault::kSpinInLaterProcess && g_blocks_processed++ == kBlocksBeforeTheSpin) Spin();
  for (int i = 0; i < sampleFrames; ++i) {
    const float in = m_input[bufferOffset + i];
    if (kFault == Fault::kSlowOnDenormals) {
      // Ten times the work for a subnormal input sample as for any other,
      // as a filter's state decaying into denormals can cost.
      const int turns = std::fpclassify(in) == FP_SUBNORMAL ? 400 : 40;
      volatile float decay = in;
      for (int turn = 0; turn < turns; ++turn) decay = decay * 0.999f;
    }
    m_output[bufferOffset + i] = in;
  }
}
