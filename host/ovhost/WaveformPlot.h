// A picture of a render: one lane per pin with its name, the waveform drawn as
// the smallest and largest sample of every pixel column (so a pulse one sample
// long still shows), the lane's value range, and a time axis in seconds.
// Drawn with cairo into a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConfinedFiles.h"

namespace ovtool {

class WaveformPlot {
 public:
  WaveformPlot(uint64_t total_frames, double sample_rate);

  /** A new lane, shown in the order added; returns its index. */
  int AddLane(const std::string& label);
  /** Samples of `lane` from frame `first` on. */
  void Feed(int lane, uint64_t first, const float* samples, int count);
  /** Writes the PNG into `file` and gives it its name; throws UsageError on
   *  failure (the temporary goes with `file`). */
  void Save(PendingFile& file) const;

  static constexpr int kColumns = 1400;  // pixel columns of the waveform area

 private:
  struct Lane {
    std::string label;
    std::vector<float> low, high;  // per column; low > high marks an empty column
    std::vector<float> last;       // per column: its last finite sample, to join the next
    bool non_finite = false;       // NaN or infinity seen (not drawn)
  };
  uint64_t m_total_frames;
  double m_sample_rate;
  std::vector<Lane> m_lanes;
};

}  // namespace ovtool
