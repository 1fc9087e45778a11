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
        ovfuzz::ModulePins()};
    return description;
  }

  void Created(Session&) override {
    m_recorded = false;
    m_recorded_not_finite = false;
    m_largest_recorded = 0.0f;
  }

  void Opened(Session& session, Requests& expected) override {
    // Open clears the enum variables whole.
    for (int pin : {m_loop, m_direction, m_monitor}) session.SetVariable(pin, 0);
    expected.push_back({kHostReportPinStatus, m_output, kPinStreaming, session.Clock()});
  }

  void Notified(Session& session, int, Requests& expected) override {
    int largest = session.Status(0);
    for (int pin = 1; pin <= m_last_reported_input; ++pin) {
      if (session.Status(pin) > largest) largest = session.Status(pin);
    }
    expected.push_back({kHostReportPinStatus, m_output, largest, session.Clock()});
  }

  void Span(Session& session, int offset, int frames, Requests&) override {
    const bool monitor = session.Variable(m_monitor) == 1;
    const float* input = session.Before(m_input);
    const float* record = session.Before(m_record);
    const float* output = session.After(m_output);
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

  // The pins, found by name in the module's own table.
  const int m_input = ovfuzz::PinIndex("Input");
  const int m_record = ovfuzz::PinIndex("Record");
  const int m_loop = ovfuzz::PinIndex("Loop");
  const int m_direction = ovfuzz::PinIndex("Direction");
  const int m_monitor = ovfuzz::PinIndex("Monitor");
  const int m_output = ovfuzz::PinIndex("Output");
  // The inputs before the output take part in its status.
  const int m_last_reported_input = m_output - 1;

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
