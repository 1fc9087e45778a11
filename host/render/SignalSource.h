// What feeds an audio input during a render: a constant, one of the built-in
// signals, or samples in memory (a file's channel streams through FileSignal,
// the command-line tool's own). Every source answers by absolute frame number,
// so the signal does not depend on how the render is cut into blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>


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
  /** The level, for a source that holds one all along. */
  virtual bool ConstantLevel(float* level) const {
    (void)level;
    return false;
  }
  /** The highest level the source reaches, or a bound it never exceeds,
   *  where that is known before the render (not for a file that streams). */
  virtual bool HighestLevel(float* level) const { return ConstantLevel(level); }
};

class ConstantSignal : public SignalSource {
 public:
  explicit ConstantSignal(float level) : m_level(level) {}
  void Fill(uint64_t first, int count, float* out) override;
  bool Streams() const override { return false; }
  std::string Describe() const override;
  bool ConstantLevel(float* level) const override {
    *level = m_level;
    return true;
  }

 private:
  float m_level;
};

/** Samples held in memory from frame 0 on (a file's channel read before the
 *  render, or what a front end decoded); silence after their end. */
class SampleSignal : public SignalSource {
 public:
  SampleSignal(std::vector<float> samples, std::string description)
      : m_samples(std::move(samples)), m_description(std::move(description)) {}
  void Fill(uint64_t first, int count, float* out) override;
  std::string Describe() const override { return m_description; }
  bool HighestLevel(float* level) const override;
  uint64_t Frames() const { return m_samples.size(); }

 private:
  std::vector<float> m_samples;
  std::string m_description;  // shown in summaries, e.g. the file's name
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
  /** The amplitude's size (0 for silence): no sample is above it. */
  bool HighestLevel(float* level) const override;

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
