/*
 * Drives a render instance on behalf of the patch engine, copying samples between the engine's
 * buffers and the instance's. Module statuses take a side path: the instance logs requests while a
 * call runs, and the listener on that log passes pin statuses to the sink set for the call.
 */
#include "CompanionPatchModule.h"

#include <cstring>

namespace ovtool {

CompanionPatchModule::CompanionPatchModule(std::unique_ptr<RenderInstance> instance,
                                           ModuleDescription module, RequestLog& log)
    : m_instance(std::move(instance)), m_module(std::move(module)), m_log(log) {
  // The listener keeps this object's address, so the log must receive no requests after the object
  // is gone.
  m_log.Listen([this](const ovhost::HostRequest& request) {
    if (m_sink != nullptr && request.code == kHostReportPinStatus) {
      m_sink->OutputStatus(request.index, request.value, static_cast<uint32_t>(request.ptr));
    }
  });
}

void CompanionPatchModule::Start(double sample_rate, int block, StatusSink& sink) {
  ReportTo(&sink);
  m_instance->Start(static_cast<float>(sample_rate), block, m_log);
  // Set only once Start has returned, so Stop does not close an instance whose start threw.
  m_started = true;
  ReportTo(nullptr);
}

void CompanionPatchModule::UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) {
  m_instance->UpdatePin(time, pin, status, value);
}

void CompanionPatchModule::Process(float* const* buffers, int frames, StatusSink& sink) {
  const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
  for (const PinDescription& pin : m_module.pins) {
    // An input without an engine buffer is skipped, and the instance sends what its own buffer
    // holds.
    if (pin.IsAudioInput() && buffers[pin.index] != nullptr) {
      std::memcpy(m_instance->Buffer(pin.index), buffers[pin.index], bytes);
    }
  }
  ReportTo(&sink);
  m_instance->Process(frames, m_log);
  ReportTo(nullptr);
  for (const PinDescription& pin : m_module.pins) {
    if (pin.IsAudioOutput() && buffers[pin.index] != nullptr) {
      std::memcpy(buffers[pin.index], m_instance->Buffer(pin.index), bytes);
    }
  }
}

void CompanionPatchModule::Stop() {
  if (!m_started) return;
  // Cleared before Close, so a Close that throws is not tried again by a second Stop.
  m_started = false;
  m_instance->Close(m_log);
}

}  // namespace ovtool
