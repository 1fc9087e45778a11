// Fuzz target for the Signal to Pulse Train library. Every output sample is
// checked exactly against the crossing rules, so the only values that may
// appear are +0.0, +H and -H, or the untouched previous content while "Mode"
// holds no valid mode; status mirroring and the sleep requests are checked
// request by request.
#include <cstring>

#include "FuzzTarget.h"
#include "HostSession.h"

namespace {

using ovfuzz::ExpectedRequest;
using ovfuzz::Requests;
using ovfuzz::Session;

constexpr uint32_t kPulseBits = 0x3F804817u;          // +H, the float nearest 1.0022
constexpr uint32_t kNegativePulseBits = 0xBF804817u;  // -H

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

class PulseTrainModel : public ovfuzz::ModuleModel {
 public:
  const ovfuzz::ModuleDescription& Description() const override {
    static const ovfuzz::ModuleDescription description{
        "Signal to Pulse Train",
        "wexlor Signal to Pulse Train",
        "Signal to Pulse Train V1.1\n",
        false,
        ovfuzz::ModulePins()};
    return description;
  }

  void Created(Session&) override {
    m_prev_sample = 0.0f;
    m_settling = false;
    m_sleep_countdown = 0;
  }

  void Opened(Session&, Requests&) override { m_settling = false; }

  void Notified(Session& session, int, Requests& expected) override {
    const int status = session.Status(m_signal_in);
    expected.push_back({kHostReportPinStatus, m_pulse_train_out, status, session.Clock()});
    m_settling = status < kPinStreaming;
    if (m_settling) m_sleep_countdown = session.BlockSize();
  }

  void Span(Session& session, int offset, int frames, Requests& expected) override {
    const uint32_t mode = session.Variable(m_mode);
    const float* input = session.Before(m_signal_in);
    const float* before = session.Before(m_pulse_train_out);
    const float* output = session.After(m_pulse_train_out);
    for (int i = offset; i < offset + frames; ++i) {
      const uint32_t expected_bits = mode <= 2 ? Detect(mode, input[i]) : BitsOf(before[i]);
      if (BitsOf(output[i]) != expected_bits) {
        ovfuzz::Fail("mode %u: output %d is %#x, expected %#x (input %#x)", mode, i,
                     BitsOf(output[i]), expected_bits, BitsOf(input[i]));
      }
    }
    if (!m_settling) return;
    // A 64-bit count: a countdown once run out stays run out.
    m_sleep_countdown -= frames;
    if (m_sleep_countdown <= 0 && session.QueueEmpty()) {
      expected.push_back({kHostRequestSleep, 0, 0, 0});
    }
  }

 private:
  /** The crossing rules for one sample, on the product rounded to single precision. */
  uint32_t Detect(uint32_t mode, float cur) {
    const float prev = m_prev_sample;
    const float product = prev * cur;
    m_prev_sample = cur;
    const bool cur_zero_or_nan = !(cur < 0.0f) && !(cur > 0.0f);
    const bool product_negative = -product > 0.0f;
    const bool from_below = !(prev >= 0.0f);
    switch (mode) {
      case 0:
        return (cur_zero_or_nan && (prev < 0.0f || prev > 0.0f)) || product_negative ? kPulseBits
                                                                                     : 0;
      case 1:
        return (cur_zero_or_nan || product_negative) && from_below ? kPulseBits : 0;
      default:
        if ((cur_zero_or_nan || product_negative) && from_below) return kPulseBits;
        if ((cur_zero_or_nan || product_negative) && prev > 0.0f) return kNegativePulseBits;
        return 0;
    }
  }

  // The pins, found by name in the module's own table.
  const int m_signal_in = ovfuzz::PinIndex("Signal In");
  const int m_mode = ovfuzz::PinIndex("Mode");
  const int m_pulse_train_out = ovfuzz::PinIndex("   Pulse Train Out");

  float m_prev_sample = 0.0f;     // the input sample the module saw last
  bool m_settling = false;        // the input is not streaming: SubProcessStatic runs
  int64_t m_sleep_countdown = 0;  // frames before the module asks to sleep
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return ovfuzz::LoadFuzzedLibrary(OV_FUZZ_LIBRARY);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ovfuzz::RunSession<PulseTrainModel>(data, size);
}
