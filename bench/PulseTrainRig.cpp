#include "PulseTrainRig.h"

#include <cstring>

#include "BenchLibraries.h"

namespace ovbench {

namespace {

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

constexpr uint32_t kPulseBits = 0x3F804817;          // +1.0022
constexpr uint32_t kNegativePulseBits = 0xBF804817;  // -1.0022
constexpr int kPosNegMode = 2;                       // the one mode with negative pulses

}  // namespace

PulseTrainRig::PulseTrainRig(int mode, int block_frames)
    : m_mode(mode),
      m_block_frames(block_frames),
      m_output(static_cast<size_t>(block_frames)),
      m_module(ovhost::HostedModule::Create(PulseTrainLibrary().Main())) {
  m_module->SetSampleRate(44100.0f);
  m_module->SetBlockSize(block_frames);
  m_module->Open();
  m_module->SetBuffer(kPulseTrainOut, m_output.data());
  // Signal In streams before Mode is set, so the status change that Mode
  // brings keeps the streaming routine and no sleep countdown starts.
  m_module->UpdatePin(m_module->HostClock(), kPulseTrainSignalIn, kPinStreaming, 0);
  m_module->UpdatePin(m_module->HostClock(), kPulseTrainMode, kPinStatic, mode);
  // A block of silence applies the updates; the measured blocks then find
  // the module streaming in its mode with nothing queued.
  std::vector<float> silence(static_cast<size_t>(block_frames), 0.0f);
  Render(silence.data());
  m_module->ClearRequests();
}

std::string PulseTrainRig::Check(const BlockWindows& windows, size_t signal_frames) {
  size_t pulses = 0;
  for (uint64_t block = 0; block * static_cast<uint64_t>(m_block_frames) < signal_frames;
       ++block) {
    for (float& sample : m_output) sample = -1.0f;  // a value the module never writes
    Render(windows.Block(block));
    for (float sample : m_output) {
      const uint32_t bits = BitsOf(sample);
      if (bits == kPulseBits || (m_mode == kPosNegMode && bits == kNegativePulseBits)) {
        ++pulses;
      } else if (bits != 0) {
        return "pulse_train wrote a sample that is neither 0.0 nor a pulse of this mode";
      }
    }
  }
  if (pulses == 0) return "pulse_train wrote no pulse for a signal full of crossings";
  if (!m_module->RequestsOf(kHostRequestSleep).empty()) {
    return "pulse_train asked to sleep although its input streams";
  }
  m_module->ClearRequests();
  return {};
}

}  // namespace ovbench
