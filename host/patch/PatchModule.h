// A module instance as the patch engine drives it. The engine never touches a
// record itself: natively the instance is a HostedModule in this process; in
// the browser it is a separate WebAssembly instance reached through the page.
// Either way the host obligations are the same, and are kept by the engine.
#pragma once

#include <cstdint>

namespace ovtool {

/** Where an instance's output status changes go while it processes. */
class StatusSink {
 public:
  /** Output pin `pin` of the instance now has `status` from sample time `time`. */
  virtual void OutputStatus(int pin, int32_t status, uint32_t time) = 0;

 protected:
  ~StatusSink() = default;
};

class PatchModule {
 public:
  virtual ~PatchModule() = default;
  /** SetSampleRate, SetBlockSize, then Open, in that order; the statuses
   *  reported meanwhile go to `sink`. */
  virtual void Start(double sample_rate, int block, StatusSink& sink) = 0;
  /** Queues a PinUpdate at sample time `time` (never before the instance's clock). */
  virtual void UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) = 0;
  /** One block of `frames`: `buffers` holds a buffer per pin (null for pins
   *  that are not audio), inputs filled, outputs to be written. The statuses
   *  reported go to `sink`. No allocation, no I/O. */
  virtual void Process(float* const* buffers, int frames, StatusSink& sink) = 0;
  /** Close. */
  virtual void Stop() = 0;
};

}  // namespace ovtool
