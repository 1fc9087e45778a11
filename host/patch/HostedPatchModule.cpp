/*
 * Drives one in-process module instance for the patch engine. Start and Process call the instance
 * and then use Deliver to hand its logged pin statuses to the engine's sink, while UpdatePin
 * leaves any requests in the log for the next Deliver.
 */
#include "HostedPatchModule.h"

namespace ovtool {

void HostedPatchModule::Start(double sample_rate, int block, StatusSink& sink) {
  // The rate and block size come before Open, as the sampler sizes its
  // buffer from the rate in force at Open.
  m_instance->SetSampleRate(static_cast<float>(sample_rate));
  m_instance->SetBlockSize(block);
  m_instance->Open();
  Deliver(sink);
}

void HostedPatchModule::UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) {
  m_instance->UpdatePin(time, pin, status, value);
}

void HostedPatchModule::Process(float* const* buffers, int frames, StatusSink& sink) {
  for (int pin = 0; pin < m_instance->PinCount(); ++pin) {
    // Pins with a null entry are skipped, so no buffer is set for them.
    if (buffers[pin] != nullptr) m_instance->SetBuffer(pin, buffers[pin]);
  }
  m_instance->Process(0, frames);
  Deliver(sink);
}

void HostedPatchModule::Stop() {
  if (!m_instance->Closed()) m_instance->Close();
  // Stop has no sink, so requests still pending are dropped here.
  m_instance->ClearRequests();
}

void HostedPatchModule::Deliver(StatusSink& sink) {
  for (const ovhost::HostRequest& request : m_instance->Requests()) {
    if (request.code == kHostReportPinStatus) {
      // For a status report, the request's pointer field carries the time.
      sink.OutputStatus(request.index, request.value, static_cast<uint32_t>(request.ptr));
    }
    if (m_observer != nullptr) m_observer->Observe(request);
  }
  m_instance->ClearRequests();
}

}  // namespace ovtool
