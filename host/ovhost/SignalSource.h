// What feeds an audio input during a render: a file's channel, a constant, or
// one of the built-in signals. Every source answers by absolute frame number,
// so the signal does not depend on how the render is cut into blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AudioFile.h"

namespace ovtool {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  /** Frames `first` .. `first`+`count`-1 into `out`. */
  virtual void Fill(uint64_t first, int count, float* out) = 0;
  /** Streaming for files and generated signals; a constant is Static. */
  virtual bool Streams() const { return true; }
  /** How the source is shown in summaries. */
  virtual std::string Describe() const = 0;
};

class ConstantSignal : public SignalSource {
 public:
  explicit ConstantSignal(float level) : m_level(level) {}
  void Fill(uint64_t first, int count, float* out) override;
  bool Streams() const override { return false; }
  std::string Describe() const override;

 private:
  float m_level;
};

/** One channel of an audio file; silence after its end. */
class FileSignal : public SignalSource {
 public:
  FileSignal(std::shared_ptr<AudioFileReader> file, int channel)
      : m_file(std::move(file)), m_channel(channel) {}
  void Fill(uint64_t first, int count, float* out) override;
  std::string Describe() const override;
  const AudioFileReader& File() const { return *m_file; }

 private:
  std::shared_ptr<AudioFileReader> m_file;  // shared by the inputs reading its channels
  int m_channel;                            // from 0
};

/** The built-in signals: "sine:FREQ[:AMP]", "square:FREQ[:AMP]",
 *  "sweep:FROM:TO[:AMP]", "noise[:AMP]", "silence". */
class GeneratedSignal : public SignalSource {
 public:
  enum class Shape { kSine, kSquare, kSweep, kNoise, kSilence };
  /** The signal `text` names, null when it names none; throws UsageError when
   *  it names one with bad parameters. `length` is the render's, for sweeps. */
  static std::unique_ptr<GeneratedSignal> Parse(const std::string& text, double sample_rate,
                                                uint64_t length);
  void Fill(uint64_t first, int count, float* out) override;
  std::string Describe() const override { return m_text; }

  /** The sine's sample at `frame`: amp·sin(2π·freq·frame/rate) in double,
   *  rounded to float. */
  static float SineAt(double frequency, double amplitude, double sample_rate, uint64_t frame);

 private:
  GeneratedSignal(std::string text, Shape shape) : m_text(std::move(text)), m_shape(shape) {}

  std::string m_text;  // as the user typed it
  Shape m_shape;
  double m_frequency = 0.0;      // Hz; the sweep's start
  double m_end_frequency = 0.0;  // Hz; the sweep's end
  double m_amplitude = 1.0;
  double m_sample_rate = 48000.0;
  uint64_t m_length = 1;  // frames the sweep takes
};

}  // namespace ovtool
