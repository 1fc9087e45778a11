// Drives one module instance through a render as the host application does:
// set the rate and block size, open, then block by block queue the updates
// due in the block, fill the input buffers, process, and pass the outputs on.
#pragma once

#include <memory>

#include "ModuleDescription.h"
#include "RenderPlan.h"
#include "RequestLog.h"
#include "WaveformPlot.h"

namespace ovtool {

struct RenderStatistics {
  uint64_t frames = 0;
  uint64_t blocks = 0;
  double process_seconds = 0.0;  // wall time spent in the module's process entry
};

/** The one instance a render drives, in a companion of the library's kind;
 *  the host's side (inputs, outputs, the plot, the log) stays here. */
class RenderInstance {
 public:
  virtual ~RenderInstance() = default;
  /** Creates the instance, sets the rate and block size, opens it, and gives
   *  every pin a zeroed buffer of `block` frames. */
  virtual void Start(float sample_rate, int block, RequestLog& log) = 0;
  /** Queues a PinUpdate (see HostedModule::UpdatePin). */
  virtual void UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) = 0;
  /** Pin `pin`'s buffer: audio inputs are written before Process, audio
   *  outputs read after it. */
  virtual float* Buffer(int pin) = 0;
  /** One block of `frames` from offset 0; the wall time spent in the
   *  module's process entry. */
  virtual double Process(int frames, RequestLog& log) = 0;
  virtual void Close(RequestLog& log) = 0;
};

/** Renders `plan` through `instance`, which it starts and closes; outputs
 *  and the plot (when given) receive every block. Requests go to `log`. */
RenderStatistics Render(RenderInstance& instance, const ModuleDescription& module, RenderPlan& plan,
                        WaveformPlot* plot, RequestLog& log);

}  // namespace ovtool
