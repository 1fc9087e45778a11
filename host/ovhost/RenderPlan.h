// Everything one render does, resolved from the command line against the
// module's pin table: what feeds each audio input and from when, the pin
// updates and their times, where each output goes, and the render's shape.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "InputFeed.h"

namespace ovtool {

struct OutputTarget {
  int pin;
  std::unique_ptr<AudioFileWriter> writer;
};

struct RenderPlan {
  double sample_rate = 48000.0;
  int block = 512;
  uint64_t length = 48000;
  std::vector<InputFeed> inputs;         // every audio input, by pin index
  std::vector<ScheduledUpdate> updates;  // ascending times; equal times in the order given
  std::vector<OutputTarget> outputs;
  std::string plot_path;  // empty: no plot
  bool verbose = false;
};

}  // namespace ovtool
