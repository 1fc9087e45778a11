/** @file
 * One module instance as the host drives it: created through `main`, reached
 * through its record, answered when it calls back. The host owns one audio
 * buffer per pin and writes the buffers' addresses into the module's audio
 * pin variables before every block, as the host application does.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModuleLibrary.h"
#include "OvProtocol.h"

namespace ovhost {

/** One request the module made through its HostCallback. */
struct HostRequest {
  int code;             ///< #HostCode
  int index;            ///< the pin, for ReportPinStatus and ForwardPinValue
  int value;            ///< the status, for ReportPinStatus; the value, for ForwardPinValue
  uintptr_t ptr;        ///< for ReportPinStatus: the sample time of the change
  float opt;            ///< always 0.0 from a module of this framework
  uint32_t host_clock;  ///< the host's clock when the request came (its block's start)
};

/** What GetPinProperties described of one pin, as the host keeps it. */
struct PinBinding {
  void* variable;    ///< the module's variable for the pin
  int32_t datatype;  ///< #PinDatatype
};

/** One module instance driven as the host drives it: a test creates it from
 *  a loaded library's `main`, opens it, queues pin updates, renders blocks
 *  and reads the requests the module made. */
class HostedModule {
 public:
  /** How the host meets the module. */
  struct Options {
    bool provide_callback = true;  ///< false: main receives a null callback
    int host_pin_count = 0;        ///< the answer to GetPinCount
    uint32_t start_clock = 0;      ///< the host's sample clock at creation
  };

  /** Calls `main`; null when it returned no record, or one that is not a
   *  module's (no magic word, no dispatcher or process entry), which is then
   *  never called. `refusal`, when given, says which. */
  static std::unique_ptr<HostedModule> Create(ModuleMainFunction main, const Options& options,
                                              std::string* refusal = nullptr);
  /** Calls `main` with the default Options. */
  static std::unique_ptr<HostedModule> Create(ModuleMainFunction main) {
    return Create(main, Options());
  }
  /** Closes the module if the host has not. */
  ~HostedModule();
  HostedModule(const HostedModule&) = delete;
  HostedModule& operator=(const HostedModule&) = delete;

  /** The module's record; null once closed. */
  ModuleRecord* Record() const { return m_record; }
  /** True once Close went through this object. */
  bool Closed() const { return m_record == nullptr; }

  /** Sends a #DispatchCode as is. Close through here also forgets the record. */
  int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f);
  /** #DispatchCode 0: the module takes the host's clock and makes its pins. */
  void Open();
  /** #DispatchCode 1: the module is destroyed; answers 1. */
  int Close();
  /** #DispatchCode 2, with the rate in Hz. */
  void SetSampleRate(float hz) { Dispatch(kDispatchSetSampleRate, 0, 0, nullptr, hz); }
  /** #DispatchCode 3, with the block size in frames. */
  void SetBlockSize(int frames) { Dispatch(kDispatchSetBlockSize, 0, frames); }
  /** #DispatchCode 8: the module takes the host's clock again. */
  void Resume() { Dispatch(kDispatchResume); }
  /** #DispatchCode 10: true when the module has no event queued. */
  bool QueueEmpty() { return Dispatch(kDispatchQueueEmpty) == 1; }
  /** #DispatchCode 6: describes pin `index` into `properties`. */
  bool GetPinProperties(int index, PinProperties* properties) {
    return Dispatch(kDispatchGetPinProperties, index, 0, properties) == 1;
  }
  /** #DispatchCode 9: describes the module into `properties`. */
  bool GetModuleProperties(ModuleProperties* properties) {
    return Dispatch(kDispatchGetModuleProperties, 0, 0, properties) == 1;
  }

  /** #DispatchCode 7: queues a copy of `event` in the module. */
  void AddEvent(const OvEvent& event);
  /** Queues a PinUpdate: pin `pin` takes `status` and `value` at sample time
   *  `time`, which must not lie before the module's clock. */
  void UpdatePin(uint32_t time, int pin, int status, int32_t value);
  /** UpdatePin for a Float pin: sends the bit pattern of `value`. */
  void UpdatePinFloat(uint32_t time, int pin, int status, float value);

  /** Declared pins, from GetPinProperties; known from creation on. */
  const std::vector<PinBinding>& Pins() const { return m_pins; }
  /** The number of declared pins. */
  int PinCount() const { return static_cast<int>(m_pins.size()); }

  /** Gives every declared pin a zeroed host buffer of `frames` floats. */
  void AllocateBuffers(size_t frames);
  /** The buffer pin `pin` is bound to. */
  float* Buffer(int pin) const { return m_buffers[static_cast<size_t>(pin)]; }
  /** Points pin `pin` at a buffer the caller owns (in-place use, offsets). */
  void SetBuffer(int pin, float* buffer) { m_buffers[static_cast<size_t>(pin)] = buffer; }

  /** One block: binds the audio pins' buffers, calls ProcessEntry, then moves
   *  the host's clock on by `sampleFrames`. */
  void Process(int bufferOffset, int sampleFrames);

  /** The host's sample clock: the start of the next block. */
  uint32_t HostClock() const { return m_host_clock; }
  /** Moves the host's clock, as a host does while a module sleeps. */
  void SetHostClock(uint32_t clock) { m_host_clock = clock; }
  /** Changes the answer to GetPinCount. */
  void SetHostPinCount(int count) { m_host_pin_count = count; }

  /** Every request the module made, in order. */
  const std::vector<HostRequest>& Requests() const { return m_requests; }
  /** Forgets the requests recorded so far. */
  void ClearRequests() { m_requests.clear(); }
  /** Requests of one code, in order. */
  std::vector<HostRequest> RequestsOf(int code) const;
  /** Called for each request as it arrives, after it is recorded. */
  std::function<void(const HostRequest&)> on_request;

 private:
  explicit HostedModule(const Options& options);
  static int HostCallbackEntry(ModuleRecord* record, int code, int index, int value, void* ptr,
                               float opt);
  int Answer(int code, int index, int value, void* ptr, float opt);

  ModuleRecord* m_record = nullptr;          ///< null once closed
  uint32_t m_host_clock;                     ///< the host's sample clock
  int m_host_pin_count;                      ///< the answer to GetPinCount
  std::vector<PinBinding> m_pins;            ///< declared pins
  std::vector<std::vector<float>> m_storage; ///< buffers the host owns
  std::vector<float*> m_buffers;             ///< the buffer each pin is bound to
  std::vector<HostRequest> m_requests;       ///< every request, in order
};

}  // namespace ovhost
