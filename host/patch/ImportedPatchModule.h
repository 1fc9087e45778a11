// A patch instance in a WebAssembly build: the module library runs as a
// WebAssembly instance of its own, with its own memory, so the engine reaches
// it through functions it imports from the page ("ovhost" imports). The page
// forwards each call to the instance's record, copying the audio pins'
// blocks between the engine's memory and the instance's, and hands back the
// statuses the instance reported.
#pragma once

#include <cstdint>

#include "PatchModule.h"

namespace ovtool {

/** One status report, as the page writes it into the engine's memory. */
struct ImportedStatusReport {
  int32_t pin;
  int32_t status;
  uint32_t time;
};

class ImportedPatchModule : public PatchModule {
 public:
  /** `id` is the page's handle of the instance it created for the engine. */
  explicit ImportedPatchModule(int32_t id) : m_id(id) {}

  void Start(double sample_rate, int block, StatusSink& sink) override;
  void UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) override;
  void Process(float* const* buffers, int frames, StatusSink& sink) override;
  void Stop() override;

  /** Reports one call can bring back; more in one block are not expected of
   *  a module that reports a status when its inputs' statuses change. */
  static constexpr int kMostReports = 256;

 private:
  void Deliver(int count, StatusSink& sink);

  int32_t m_id;
  ImportedStatusReport m_reports[kMostReports];
};

}  // namespace ovtool
