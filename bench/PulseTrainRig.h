// One Signal to Pulse Train instance as a host runs it: opened, its input
// streaming, a mode chosen, and a block of input rendered per call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "Signals.h"

namespace ovbench {

/** Pins of pulse_train. */
constexpr int kPulseTrainSignalIn = 0;
constexpr int kPulseTrainMode = 1;
constexpr int kPulseTrainOut = 2;

class PulseTrainRig {
 public:
  PulseTrainRig(int mode, int block_frames);

  /** One block of `input` into the rig's output buffer. */
  void Render(float* input) {
    m_module->SetBuffer(kPulseTrainSignalIn, input);
    m_module->Process(0, m_block_frames);
  }
  ovhost::HostedModule& Hosted() { return *m_module; }

  /** Renders the whole signal through `windows` and answers what is wrong
   *  with the pulse train it gives, or an empty text when it is a real one. */
  std::string Check(const BlockWindows& windows, size_t signal_frames);

 private:
  int m_mode;                                    // "Mode" item index
  int m_block_frames;                            // frames per block
  std::vector<float> m_output;                   // "   Pulse Train Out" buffer
  std::unique_ptr<ovhost::HostedModule> m_module;
};

}  // namespace ovbench
