/*
 * Passes each call of the patch engine to the page, naming the instance by its id. Start and
 * Process lend the page the report array, and the page returns how many statuses it has. Deliver
 * then sends them to the sink before the next call can overwrite the array.
 */
#include "ImportedPatchModule.h"

extern "C" {
// The page's side: each forwards to the instance `id` it created.
__attribute__((import_module("ovhost"), import_name("instance_start"))) int32_t
ovhost_instance_start(int32_t id, double sample_rate, int32_t block,
                      ovtool::ImportedStatusReport* reports, int32_t capacity);
__attribute__((import_module("ovhost"), import_name("instance_update_pin"))) void
ovhost_instance_update_pin(int32_t id, uint32_t time, int32_t pin, int32_t status, int32_t value);
__attribute__((import_module("ovhost"), import_name("instance_process"))) int32_t
ovhost_instance_process(int32_t id, float* const* buffers, int32_t frames,
                        ovtool::ImportedStatusReport* reports, int32_t capacity);
__attribute__((import_module("ovhost"), import_name("instance_stop"))) void ovhost_instance_stop(
    int32_t id);
}

namespace ovtool {

void ImportedPatchModule::Start(double sample_rate, int block, StatusSink& sink) {
  // The import runs first, as its result is Deliver's argument, so the reports are in place when
  // Deliver reads them.
  Deliver(ovhost_instance_start(m_id, sample_rate, block, m_reports, kMostReports), sink);
}

void ImportedPatchModule::UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) {
  ovhost_instance_update_pin(m_id, time, pin, status, value);
}

void ImportedPatchModule::Process(float* const* buffers, int frames, StatusSink& sink) {
  Deliver(ovhost_instance_process(m_id, buffers, frames, m_reports, kMostReports), sink);
}

void ImportedPatchModule::Stop() { ovhost_instance_stop(m_id); }

void ImportedPatchModule::Deliver(int count, StatusSink& sink) {
  // The count comes from the page and is bounded by the array's size: a count of 300 delivers the
  // first 256 reports, and zero or less delivers none.
  for (int i = 0; i < count && i < kMostReports; ++i) {
    sink.OutputStatus(m_reports[i].pin, m_reports[i].status, m_reports[i].time);
  }
}

}  // namespace ovtool
