// Fuzz target for the Sampler library. The engine's output is bounded by what
// it can be made of: the input (passed, mixed or faded by a gain of at most
// 1.0049993) and linear interpolations of recorded frames and silence. So
// every output sample is checked against the inputs of its frame and the
// largest magnitude ever recorded; frames that record, and every frame before
// the first recording, are checked exactly.
#include <cmath>
#include <cstring>
#include <limits>

#include "FuzzTarget.h"
#include "HostSession.h"

namespace {

using ovfuzz::Requests;
using ovfuzz::Session;

constexpr int kInput = 0;
constexpr int kRecord = 3;
constexpr int kLoop = 4;
constexpr int kDirection = 5;
constexpr int kMonitor = 6;
constexpr int kOutput = 7;
constexpr int kLastReportedInput = 6;  // pins 0 to 6 take part in the output's status
// Above the fade's last gain, 1.0049993, by more than any rounding of the mix.
constexpr double kLargestInputGain = 1.00501;

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

class SamplerModel : public ovfuzz::ModuleModel {
 public:
  const ovfuzz::ModuleDescription& Description() const override {
    static const ovfuzz::ModuleDescription description{
        "Sampler",
        "wexlor Sampler module",
        "Sampler module V0.9.1 beta\n",
        true,
        {{"Input", kPinIn, kPinAudio, "0", nullptr, true},
         {"Pitch", kPinIn, kPinAudio, "5", nullptr, false},
         {"Gate", kPinIn, kPinAudio, "0", nullptr, false},
         {"Record", kPinIn, kPinAudio, "0", nullptr, true},
         {"Loop", kPinIn, kPinEnum, "0", "Off,On", false},
         {"Direction", kPinIn, kPinEnum, "0", "Foreward,Reverse", false},
         {"Monitor", kPinIn, kPinEnum, "0", "Off,On", false},
         {"Output", kPinOut, kPinAudio, nullptr, nullptr, false},
         {"Max Sample ms", kPinSetting, kPinFloat, "5000", nullptr, false}}};
    return description;
  }

  void Created(Session&) override {
    m_recorded = false;
    m_recorded_not_finite = false;
    m_largest_recorded = 0.0f;
  }

  void Opened(Session& session, Requests& expected) override {
    // Open clears the enum variables whole.
    for (int pin : {kLoop, kDirection, kMonitor}) session.SetVariable(pin, 0);
    expected.push_back({kHostReportPinStatus, kOutput, kPinStreaming, session.Clock()});
  }

  void Notified(Session& session, int, Requests& expected) override {
    int largest = session.Status(0);
    for (int pin = 1; pin <= kLastReportedInput; ++pin) {
      if (session.Status(pin) > largest) largest = session.Status(pin);
    }
    expected.push_back({kHostReportPinStatus, kOutput, largest, session.Clock()});
  }

  void Span(Session& session, int offset, int frames, Requests&) override {
    const bool monitor = session.Variable(kMonitor) == 1;
    const float* input = session.Before(kInput);
    const float* record = session.Before(kRecord);
    const float* output = session.After(kOutput);
    for (int i = offset; i < offset + frames; ++i) {
      const float in = input[i];
      const float out = output[i];
      if (record[i] > 0.0f || !m_recorded) {
        // Recording, or idle before anything was recorded: the input or silence.
        if (record[i] > 0.0f) Remember(in);
        const uint32_t expected = monitor ? BitsOf(in) : BitsOf(0.0f);
        if (BitsOf(out) != expected) {
          ovfuzz::Fail("frame %d %s: output %#x, expected %#x", i,
                       record[i] > 0.0f ? "recording" : "before any recording", BitsOf(out),
                       expected);
        }
        continue;
      }
      if (m_recorded_not_finite) continue;  // interpolations of infinities may be anything
      if (!monitor) {
        // Silence or an interpolation of recorded frames and silence.
        if (!(std::fabs(out) <= m_largest_recorded)) {
          ovfuzz::Fail("frame %d: output %g (%#x) beyond the largest recorded magnitude %g", i,
                       static_cast<double>(out), BitsOf(out),
                       static_cast<double>(m_largest_recorded));
        }
        continue;
      }
      if (!std::isfinite(in)) continue;
      const double bound = (std::fabs(static_cast<double>(in)) * kLargestInputGain +
                            static_cast<double>(m_largest_recorded)) *
                           (1.0 + 1.0 / (1 << 20));
      const bool overflow_possible =
          bound >= static_cast<double>(std::numeric_limits<float>::max());
      if (std::isnan(out) || (std::isinf(out) && !overflow_possible) ||
          (std::isfinite(out) && static_cast<double>(std::fabs(out)) > bound)) {
        ovfuzz::Fail("frame %d: monitored output %g (%#x) from input %g, largest recorded %g", i,
                     static_cast<double>(out), BitsOf(out), static_cast<double>(in),
                     static_cast<double>(m_largest_recorded));
      }
    }
  }

 private:
  void Remember(float in) {
    m_recorded = true;
    if (!std::isfinite(in)) {
      m_recorded_not_finite = true;
    } else if (std::fabs(in) > m_largest_recorded) {
      m_largest_recorded = std::fabs(in);
    }
  }

  bool m_recorded = false;             // a frame was recorded since creation
  bool m_recorded_not_finite = false;  // one of them was NaN or infinite
  float m_largest_recorded = 0.0f;     // largest finite magnitude recorded
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return ovfuzz::LoadFuzzedLibrary(OV_FUZZ_LIBRARY);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ovfuzz::RunSession<SamplerModel>(data, size);
}
