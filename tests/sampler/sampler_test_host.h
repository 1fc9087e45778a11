// A host for the Sampler tests: loads the built library, opens one instance
// and plays frames of its four inputs through it, block by block, returning
// "Output". Pin settings are queued at the host's clock, so they take effect
// on the first frame of the next Run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "HostedModule.h"
#include "TestLibraries.h"

namespace sampler_test {

// Pin indexes as the module declares them.
enum Pin : int {
  kInput = 0,
  kPitch = 1,
  kGate = 2,
  kRecord = 3,
  kLoop = 4,
  kDirection = 5,
  kMonitor = 6,
  kOutput = 7,
  kMaxSampleMs = 8,
};

/** One frame of the four input signals; Pitch 0.5 plays at the recorded speed. */
struct Frame {
  float in = 0.0f;
  float pitch = 0.5f;
  float gate = 0.0f;
  float record = 0.0f;
};

using Frames = std::vector<Frame>;

inline Frames Repeat(size_t count, Frame frame) { return Frames(count, frame); }

/** Record held high over the given input values. */
inline Frames Recording(const std::vector<float>& values) {
  Frames frames;
  for (float value : values) frames.push_back(Frame{value, 0.5f, 0.0f, 1.0f});
  return frames;
}

/** Gate held high for `count` frames, the input at `in`. */
inline Frames GateHigh(size_t count, float in = 0.0f, float pitch = 0.5f) {
  return Frames(count, Frame{in, pitch, 1.0f, 0.0f});
}

inline Frames Silence(size_t count) { return Frames(count, Frame{}); }

inline Frames operator+(Frames a, const Frames& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/** 1, 2, ..., count. */
inline std::vector<float> Ramp(size_t count) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i + 1);
  return values;
}

class SamplerHost {
 public:
  /** Opens a Sampler at `sample_rate`; its ring is sized then from the
   *  initial "Max Sample ms" of 5000. */
  explicit SamplerHost(float sample_rate = 44100.0f, size_t block_frames = 256,
                       const ovhost::ModuleLibrary& library = ovtest::SamplerLibrary())
      : m_block_frames(block_frames) {
    m_hosted = ovhost::HostedModule::Create(library.Main());
    m_hosted->SetSampleRate(sample_rate);
    m_hosted->Open();
    m_hosted->AllocateBuffers(block_frames);
  }

  ovhost::HostedModule& Hosted() { return *m_hosted; }

  void Set(int pin, int32_t value, int status = kPinStatic) {
    m_hosted->UpdatePin(m_hosted->HostClock(), pin, status, value);
  }
  void SetMaxSampleMs(float ms, int status = kPinStatic) {
    m_hosted->UpdatePinFloat(m_hosted->HostClock(), kMaxSampleMs, status, ms);
  }

  /** Plays the frames through the module in blocks and returns its output. */
  std::vector<float> Run(const Frames& frames) {
    std::vector<float> output;
    output.reserve(frames.size());
    for (size_t start = 0; start < frames.size(); start += m_block_frames) {
      const size_t count = std::min(m_block_frames, frames.size() - start);
      for (size_t i = 0; i < count; ++i) {
        const Frame& frame = frames[start + i];
        m_hosted->Buffer(kInput)[i] = frame.in;
        m_hosted->Buffer(kPitch)[i] = frame.pitch;
        m_hosted->Buffer(kGate)[i] = frame.gate;
        m_hosted->Buffer(kRecord)[i] = frame.record;
      }
      m_hosted->Process(0, static_cast<int>(count));
      const float* out = m_hosted->Buffer(kOutput);
      output.insert(output.end(), out, out + count);
    }
    return output;
  }

 private:
  size_t m_block_frames;
  std::unique_ptr<ovhost::HostedModule> m_hosted;
};

/** How two NaNs compare. When two NaNs meet in a sum or product, which
 *  payload survives depends on the order the compiler gives the operands of
 *  a commutative operation, which the language leaves open; a NaN that comes
 *  from one operand alone keeps its bits. */
enum class NaNs { kSameBits, kAnyNaN };

/** Exact comparison of two signals, bit for bit, reporting the first frame
 *  that differs. */
inline ::testing::AssertionResult SameBits(const std::vector<float>& expected,
                                           const std::vector<float>& actual,
                                           NaNs nans = NaNs::kSameBits) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "lengths differ: " << expected.size() << " vs " << actual.size();
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (nans == NaNs::kAnyNaN && expected[i] != expected[i] && actual[i] != actual[i]) continue;
    if (ovtest::BitsOf(expected[i]) != ovtest::BitsOf(actual[i])) {
      char bits[64];
      std::snprintf(bits, sizeof bits, " (0x%08X vs 0x%08X)", ovtest::BitsOf(expected[i]),
                    ovtest::BitsOf(actual[i]));
      return ::testing::AssertionFailure()
             << "frame " << i << ": expected " << expected[i] << ", got " << actual[i] << bits;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace sampler_test
