/*
 * Prints the closing report of a render to standard output. PrintRenderSummary uses the pin
 * numbers in the plan's feeds and targets as positions in the module's pin list to find names,
 * then hands the figures to PrintRenderedLine and ends with the request log's own text. Nothing
 * here changes the plan, the statistics or the log.
 */
#include "RenderSummary.h"

#include <cinttypes>
#include <cstdio>

namespace ovtool {

namespace {

// Frames become time by dividing by the rate: 72000 frames at 48000 Hz give "1.500 s".
std::string Seconds(uint64_t frames, double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
  return text;
}

}  // namespace

void PrintRenderSummary(const std::string& library_path, const ModuleDescription& module,
                        const RenderPlan& plan, const RenderStatistics& statistics,
                        const RequestLog& log) {
  const std::string name = module.has_name ? Quoted(module.name) : Quoted(library_path);
  std::printf("module %s\n", name.c_str());
  for (const InputFeed& feed : plan.inputs) {
    const PinDescription& pin = module.pins[static_cast<size_t>(feed.pin)];
    std::string source;
    for (const InputFeed::Segment& segment : feed.segments) {
      // Only segments after the first show their start, so a sine followed at 48000 by silence
      // reads "sine:440, from 48000 silence".
      if (!source.empty()) source += ", from " + std::to_string(segment.start) + " ";
      source += segment.source->Describe();
    }
    std::printf("  in  %d %-20s %s\n", pin.index, Quoted(pin.name).c_str(), source.c_str());
  }
  for (const OutputTarget& output : plan.outputs) {
    const PinDescription& pin = module.pins[static_cast<size_t>(output.pin)];
    std::printf("  out %d %-20s '%s'\n", pin.index, Quoted(pin.name).c_str(),
                output.writer->Path().c_str());
  }
  if (!plan.plot_path.empty()) std::printf("  plot '%s'\n", plan.plot_path.c_str());
  PrintRenderedLine(statistics, plan.sample_rate, plan.block);
  std::printf("%s", log.Summary(module).c_str());
}

void PrintRenderedLine(const RenderStatistics& statistics, double sample_rate, int block) {
  const double rendered_seconds = static_cast<double>(statistics.frames) / sample_rate;
  char factor[48];
  // A clock too coarse to see the processing leaves zero seconds, which must not become a divisor.
  // Otherwise 48000 frames at 48000 Hz processed in 0.004 s give "250.0x real time".
  if (statistics.process_seconds > 0.0) {
    std::snprintf(factor, sizeof factor, "%.1fx real time",
                  rendered_seconds / statistics.process_seconds);
  } else {
    std::snprintf(factor, sizeof factor, "too fast to time");
  }
  std::printf("rendered %" PRIu64 " frames (%s at %g Hz) in %" PRIu64
              " blocks of %d: %.4f s processing, %s\n",
              statistics.frames, Seconds(statistics.frames, sample_rate).c_str(),
              sample_rate, statistics.blocks, block, statistics.process_seconds, factor);
}

}  // namespace ovtool
