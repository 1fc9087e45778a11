/*
 * Supplies the samples that feed an audio input, from a constant level, from memory or from a
 * formula chosen by a colon-separated text. For the formulas, Parse splits the text, checks the
 * parameter count and numbers, and returns a finished object or null. Fill then computes each
 * sample from its absolute frame number and fixed settings, keeping no running phase or position.
 * Blocks can therefore be requested in any order or size, and HighestLevel can answer before
 * anything is rendered.
 */
#include "SignalSource.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CounterHash.h"
#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Keeps empty fields, so the result has at least one entry and "sine:440:" gives three, the last
// empty. Parse relies on this to read the first field unchecked.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fields;
}

// Zero and negative numbers pass; infinities and NaN are refused because they would spread into
// every computed sample.
double Parameter(const std::string& signal, const std::string& text, const char* what) {
  const std::optional<double> value = ParseDouble(text);
  if (!value || !std::isfinite(*value)) {
    throw UsageError("bad " + std::string(what) + " '" + text + "' in signal '" + signal + "'");
  }
  return *value;
}

}  // namespace

void ConstantSignal::Fill(uint64_t, int count, float* out) {
  for (int i = 0; i < count; ++i) out[i] = m_level;
}

std::string ConstantSignal::Describe() const {
  // The shortest decimal that reads back as the level.
  char text[32];
  // Nine significant digits are enough to restore any float, so the loop needs no fallback. 0.1f
  // already stops at six, as "0.1". A NaN never compares equal and simply runs to the last pass.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(m_level));
    if (std::strtof(text, nullptr) == m_level) break;
  }
  return std::string("constant ") + text;
}

void SampleSignal::Fill(uint64_t first, int count, float* out) {
  const uint64_t size = m_samples.size();
  for (int i = 0; i < count; ++i) {
    // The position is widened to 64 bits before adding. With 100 samples, a request for 8 frames
    // from 96 copies four and writes four zeros.
    const uint64_t frame = first + static_cast<uint64_t>(i);
    out[i] = frame < size ? m_samples[frame] : 0.0f;
  }
}

bool SampleSignal::HighestLevel(float* level) const {
  // Silence after the samples' end, so never below 0. NaNs are passed over.
  float highest = 0.0f;
  for (const float sample : m_samples) highest = sample > highest ? sample : highest;
  *level = highest;
  return true;
}

// A negative amplitude only flips the waveform, so -2 still peaks at 2.
bool GeneratedSignal::HighestLevel(float* level) const {
  *level = m_shape == Shape::kSilence ? 0.0f : static_cast<float>(std::fabs(m_amplitude));
  return true;
}

std::unique_ptr<GeneratedSignal> GeneratedSignal::Parse(const std::string& text, double sample_rate,
                                                        uint64_t length) {
  const std::vector<std::string> fields = Fields(text);
  const std::string shape = Lowercase(fields[0]);
  const size_t parameters = fields.size() - 1;
  std::unique_ptr<GeneratedSignal> signal;
  // Must run before a branch reads its parameters: it is what guarantees that the indexed fields
  // exist.
  auto arity = [&](size_t least, size_t most, const char* form) {
    if (parameters < least || parameters > most) {
      throw UsageError("signal '" + text + "' takes the form " + form);
    }
  };
  if (shape == "sine" || shape == "square") {
    arity(1, 2, shape == "sine" ? "sine:FREQ[:AMP]" : "square:FREQ[:AMP]");
    signal.reset(new GeneratedSignal(text, shape == "sine" ? Shape::kSine : Shape::kSquare));
    signal->m_frequency = Parameter(text, fields[1], "frequency");
    if (parameters == 2) signal->m_amplitude = Parameter(text, fields[2], "amplitude");
  } else if (shape == "sweep") {
    arity(2, 3, "sweep:FROM:TO[:AMP]");
    signal.reset(new GeneratedSignal(text, Shape::kSweep));
    signal->m_frequency = Parameter(text, fields[1], "frequency");
    signal->m_end_frequency = Parameter(text, fields[2], "frequency");
    if (parameters == 3) signal->m_amplitude = Parameter(text, fields[3], "amplitude");
  } else if (shape == "noise") {
    arity(0, 1, "noise[:AMP]");
    signal.reset(new GeneratedSignal(text, Shape::kNoise));
    if (parameters == 1) signal->m_amplitude = Parameter(text, fields[1], "amplitude");
  } else if (shape == "silence") {
    arity(0, 0, "silence");
    signal.reset(new GeneratedSignal(text, Shape::kSilence));
  } else {
    return nullptr;
  }
  signal->m_sample_rate = sample_rate;
  // The sweep divides by its duration, so a length of zero becomes one frame.
  signal->m_length = length > 0 ? length : 1;
  return signal;
}

float GeneratedSignal::SineAt(double frequency, double amplitude, double sample_rate,
                              uint64_t frame) {
  return static_cast<float>(
      amplitude * std::sin(kTwoPi * frequency * static_cast<double>(frame) / sample_rate));
}

void GeneratedSignal::Fill(uint64_t first, int count, float* out) {
  switch (m_shape) {
    case Shape::kSine:
      for (int i = 0; i < count; ++i) {
        out[i] = SineAt(m_frequency, m_amplitude, m_sample_rate, first + static_cast<uint64_t>(i));
      }
      break;
    case Shape::kSquare:
      // High for the first half of every period, starting at frame 0.
      for (int i = 0; i < count; ++i) {
        // At 12000 Hz and a rate of 48000, frames 0 to 3 give 0, 0.25, 0.5 and 0.75 cycles: two
        // high samples, then two low. Taking the floor also keeps the phase from going negative
        // when the frequency is negative.
        const double cycles =
            m_frequency * static_cast<double>(first + static_cast<uint64_t>(i)) / m_sample_rate;
        const double phase = cycles - std::floor(cycles);
        out[i] = static_cast<float>(phase < 0.5 ? m_amplitude : -m_amplitude);
      }
      break;
    case Shape::kSweep: {
      // Exponential sweep: the phase is the integral of the rising frequency.
      const double duration = static_cast<double>(m_length) / m_sample_rate;
      const double ratio = m_end_frequency / m_frequency;
      // The logarithm needs both ends positive, and equal ends would make k zero and divide by it.
      // Those cases take the linear formula, which for equal ends is a steady sine.
      const bool exponential = m_frequency > 0.0 && m_end_frequency > 0.0 && ratio != 1.0;
      for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + static_cast<uint64_t>(i)) / m_sample_rate;
        double phase;
        if (exponential) {
          // From 100 to 400 Hz over 2 seconds, k is ln(4)/2, about 0.693, so the frequency passes
          // 200 Hz after one second.
          const double k = std::log(ratio) / duration;
          phase = kTwoPi * m_frequency * (std::exp(k * t) - 1.0) / k;
        } else {
          // From 0 to 100 Hz over 2 seconds, the first second completes 0.5 * 100 / 2 = 25 cycles.
          phase =
              kTwoPi * (m_frequency * t + 0.5 * (m_end_frequency - m_frequency) * t * t / duration);
        }
        out[i] = static_cast<float>(m_amplitude * std::sin(phase));
      }
      break;
    }
    case Shape::kNoise:
      for (int i = 0; i < count; ++i) {
        const uint64_t bits = CounterHash(first + static_cast<uint64_t>(i)) >> 11;  // 53 bits
        // The divisor is 2^53, so the result lies in [0, 1) and a double holds it exactly. The
        // next line stretches it to [-1, 1) before scaling; a value of 0.5 becomes 0.
        const double uniform = static_cast<double>(bits) * (1.0 / 9007199254740992.0);
        out[i] = static_cast<float>(m_amplitude * (2.0 * uniform - 1.0));
      }
      break;
    case Shape::kSilence:
      for (int i = 0; i < count; ++i) out[i] = 0.0f;
      break;
  }
}

}  // namespace ovtool
