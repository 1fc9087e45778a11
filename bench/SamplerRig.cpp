#include "SamplerRig.h"

#include <cmath>
#include <cstring>

#include "BenchLibraries.h"

namespace ovbench {

namespace {

/** Pitch for the steady playbacks: a rate of 2^0.3, so every frame
 *  interpolates between two recorded frames. */
constexpr float kSteadyPitch = 0.53f;

/** The "Pitch" signal of a scene, one per scene for all its rigs. */
const std::vector<float>& PitchFor(SamplerScene scene) {
  static const std::vector<float> steady(kSignalFrames, kSteadyPitch);
  static const std::vector<float> swept = SweptPitch(kSignalFrames);
  return scene == SamplerScene::kLoopingSweptPitch ? swept : steady;
}

bool Plays(SamplerScene scene) {
  return scene == SamplerScene::kPlayingForward || scene == SamplerScene::kPlayingReverse ||
         scene == SamplerScene::kLoopingSweptPitch;
}

}  // namespace

SamplerRig::SamplerRig(const SamplerSetup& setup, const BlockWindows& input)
    : m_scene(setup.scene),
      m_block_frames(setup.block_frames),
      m_input(input),
      m_pitch_windows(PitchFor(setup.scene), setup.block_frames),
      m_low(static_cast<size_t>(setup.block_frames), 0.0f),
      m_high(static_cast<size_t>(setup.block_frames), 1.0f),
      m_output(static_cast<size_t>(setup.block_frames)),
      m_module(ovhost::HostedModule::Create(SamplerLibrary().Main())) {
  ovhost::HostedModule& module = *m_module;
  module.SetSampleRate(44100.0f);
  module.SetBlockSize(setup.block_frames);
  module.Open();
  module.SetBuffer(kSamplerOutput, m_output.data());

  const uint32_t now = module.HostClock();
  for (int pin = kSamplerInput; pin <= kSamplerRecord; ++pin) {
    module.UpdatePin(now, pin, kPinStreaming, 0);
  }
  if (setup.max_sample_ms != 5000.0f) {
    module.UpdatePinFloat(now, kSamplerMaxSampleMs, kPinStatic, setup.max_sample_ms);
  }
  module.UpdatePin(now, kSamplerLoop, kPinStatic, Plays(m_scene) ? 1 : 0);
  module.UpdatePin(now, kSamplerDirection, kPinStatic,
                   m_scene == SamplerScene::kPlayingReverse ? 1 : 0);
  module.UpdatePin(now, kSamplerMonitor, kPinStatic,
                   m_scene == SamplerScene::kIdleMonitorOn ? 1 : 0);

  module.SetBuffer(kSamplerGate, m_low.data());
  module.SetBuffer(kSamplerRecord, m_scene == SamplerScene::kIdleMonitorOn ? m_low.data()
                                                                            : m_high.data());
  uint64_t block = 0;
  if (Plays(m_scene)) {
    // Record, then drop Record and raise Gate: the rising edge starts the
    // playback from the region's start ("Foreward") or end ("Reverse").
    for (int64_t recorded = 0; recorded < setup.recorded_frames; recorded += m_block_frames) {
      Render(block++);
    }
    module.SetBuffer(kSamplerRecord, m_low.data());
    module.SetBuffer(kSamplerGate, m_high.data());
  }
  // The first block after the setup applies the pin updates and does each
  // state's entry work (the recording's buffer clear among it), so the
  // measured blocks see the steady state only.
  Render(block);
  module.ClearRequests();
}

std::string SamplerRig::Check(uint64_t block_number) {
  for (float& sample : m_output) sample = NAN;  // the inputs hold no NaN
  float* const input = m_input.Block(block_number);
  Render(input, block_number);
  size_t nonzero = 0;
  for (size_t i = 0; i < m_output.size(); ++i) {
    if (std::isnan(m_output[i])) return "sampler left output frames unwritten";
    if (m_output[i] != 0.0f) ++nonzero;
    if (m_scene == SamplerScene::kIdleMonitorOn &&
        std::memcmp(&m_output[i], &input[i], sizeof(float)) != 0) {
      return "sampler does not pass the input through while idle with Monitor On";
    }
  }
  if (m_scene == SamplerScene::kRecording && nonzero != 0) {
    return "sampler writes sound while recording with Monitor Off";
  }
  if (Plays(m_scene) && nonzero == 0) return "sampler plays silence from a recording";
  return {};
}

}  // namespace ovbench
