// One Sampler instance as a host runs it, brought into one of the states the
// benchmarks measure and then rendered block by block.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HostedModule.h"
#include "Signals.h"

namespace ovbench {

/** Pins of sampler. */
constexpr int kSamplerInput = 0;
constexpr int kSamplerPitch = 1;
constexpr int kSamplerGate = 2;
constexpr int kSamplerRecord = 3;
constexpr int kSamplerLoop = 4;
constexpr int kSamplerDirection = 5;
constexpr int kSamplerMonitor = 6;
constexpr int kSamplerOutput = 7;
constexpr int kSamplerMaxSampleMs = 8;

enum class SamplerScene {
  kRecording,          // Record above zero on every frame, Monitor Off
  kPlayingForward,     // a looped recording, "Foreward", steady Pitch
  kPlayingReverse,     // a looped recording, "Reverse", steady Pitch
  kLoopingSweptPitch,  // a looped recording, "Foreward", a new rate every frame
  kIdleMonitorOn,      // neither recording nor playing; the input passes through
};

struct SamplerSetup {
  SamplerScene scene;
  int block_frames;
  float max_sample_ms = 5000.0f;  // the setting's default
  int recorded_frames = 44100;    // one second recorded before a playback
};

class SamplerRig {
 public:
  /** Opens a sampler, records `input` when the scene plays, and leaves it in
   *  the scene's state. `input` outlives the rig. */
  SamplerRig(const SamplerSetup& setup, const BlockWindows& input);

  /** Block `block_number` of the input (and of the rig's Pitch) into the
   *  rig's output buffer. */
  void Render(uint64_t block_number) { Render(m_input.Block(block_number), block_number); }
  void Render(float* input, uint64_t block_number) {
    m_module->SetBuffer(kSamplerInput, input);
    m_module->SetBuffer(kSamplerPitch, m_pitch_windows.Block(block_number));
    m_module->Process(0, m_block_frames);
  }
  ovhost::HostedModule& Hosted() { return *m_module; }

  /** Renders one block and answers what is wrong with its output for the
   *  scene, or an empty text when the sampler does the scene's work. */
  std::string Check(uint64_t block_number);

 private:
  SamplerScene m_scene;
  int m_block_frames;                    // frames per block
  BlockWindows m_input;                  // the "Input" signal, block by block
  BlockWindows m_pitch_windows;          // the "Pitch" signal, shared by every rig of the scene
  std::vector<float> m_low;              // a block of 0.0: Gate or Record held low
  std::vector<float> m_high;             // a block of 1.0: Gate or Record held high
  std::vector<float> m_output;           // the "Output" buffer
  std::unique_ptr<ovhost::HostedModule> m_module;
};

}  // namespace ovbench
