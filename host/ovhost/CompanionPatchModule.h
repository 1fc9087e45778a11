// A patch instance for `ovhost patch`: a render instance in a companion of
// its library's kind, driven by the patch engine. The engine's buffers are
// copied across the pipe each block; the statuses the module reports reach
// the engine, and every request the instance's log.
#pragma once

#include <memory>

#include "ModuleDescription.h"
#include "PatchModule.h"
#include "Renderer.h"
#include "RequestLog.h"

namespace ovtool {

class CompanionPatchModule : public PatchModule {
 public:
  CompanionPatchModule(std::unique_ptr<RenderInstance> instance, ModuleDescription module,
                       RequestLog& log);

  void Start(double sample_rate, int block, StatusSink& sink) override;
  void UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) override;
  void Process(float* const* buffers, int frames, StatusSink& sink) override;
  void Stop() override;

 private:
  /** The statuses the module reports during the next call go to `sink`. */
  void ReportTo(StatusSink* sink) { m_sink = sink; }

  std::unique_ptr<RenderInstance> m_instance;
  ModuleDescription m_module;  // as the companion read it
  RequestLog& m_log;
  StatusSink* m_sink = nullptr;  // of the call in progress
  bool m_started = false;
};

}  // namespace ovtool
