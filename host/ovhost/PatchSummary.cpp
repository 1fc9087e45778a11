/*
 * Prints the report of a finished patch render to standard output. It goes through the instances
 * in plan order, naming what feeds each audio input and where the outputs went, then gives the
 * processing order, the plot, the timing line and the host requests. It changes nothing and relies
 * on its lists running in parallel: output_paths with plan.outputs, logs with plan.instances.
 */
#include "PatchSummary.h"

#include <cstdio>

namespace ovtool {

namespace {

// Uses the pin number as a position in the description's list, so the pins must be stored in index
// order.
std::string PinOf(const PatchPlan& plan, int instance, int pin) {
  const PatchInstance& from = plan.instances[static_cast<size_t>(instance)];
  return Quoted(from.name + "." + from.description.pins[static_cast<size_t>(pin)].name);
}

}  // namespace

void PrintPatchSummary(const PatchPlan& plan, const std::vector<std::string>& output_paths,
                       const std::string& plot_path, const RenderStatistics& statistics,
                       const std::vector<const RequestLog*>& logs) {
  std::printf("patch '%s': %zu instance(s), %zu cable(s)\n", plan.origin.c_str(),
              plan.instances.size(), plan.cables.size());
  for (size_t i = 0; i < plan.instances.size(); ++i) {
    const PatchInstance& instance = plan.instances[i];
    const ModuleDescription& module = instance.description;
    // A module without a name of its own is shown by its library's path.
    const std::string name = module.has_name ? Quoted(module.name) : Quoted(instance.library);
    std::printf("instance '%s': module %s from '%s'\n", instance.name.c_str(), name.c_str(),
                instance.library.c_str());
    for (const PinDescription& pin : module.pins) {
      if (!pin.IsAudioInput()) continue;
      std::string source;
      for (const InputFeed& feed : instance.schedule.inputs) {
        if (feed.pin != pin.index) continue;
        // The first segment is shown without its start; later ones add theirs, as in "A, from
        // 24000 B" for a source that changes at frame 24000.
        for (const InputFeed::Segment& segment : feed.segments) {
          if (!source.empty()) source += ", from " + std::to_string(segment.start) + " ";
          source += segment.source->Describe();
        }
      }
      for (const PatchCable& cable : plan.cables) {
        if (cable.to_instance != static_cast<int>(i) || cable.to_pin != pin.index) continue;
        // Assigns instead of appending, so a cable replaces whatever the feed loop gathered for
        // this pin.
        source = "cable from " + PinOf(plan, cable.from_instance, cable.from_pin) +
                 (cable.delayed ? ", one block late (it closes a loop)" : "");
      }
      std::printf("  in  %d %-20s %s\n", pin.index, Quoted(pin.name).c_str(), source.c_str());
    }
    // Walks by index because o also selects the path. PatchCommand's list may hold the plot after
    // the outputs; that entry is not reached here.
    for (size_t o = 0; o < plan.outputs.size(); ++o) {
      const PatchOutput& output = plan.outputs[o];
      if (output.instance != static_cast<int>(i)) continue;
      const PinDescription& pin = module.pins[static_cast<size_t>(output.pin)];
      std::printf("  out %d %-20s '%s'\n", pin.index, Quoted(pin.name).c_str(),
                  output_paths[o].c_str());
    }
  }
  std::string order;
  for (const int index : plan.order) {
    // The first name opens with a quote and the others with a separator too, giving 'osc', 'mix'
    // for two instances.
    order += (order.empty() ? "'" : ", '") + plan.instances[static_cast<size_t>(index)].name + "'";
  }
  std::printf("order %s\n", order.c_str());
  if (!plot_path.empty()) std::printf("plot '%s'\n", plot_path.c_str());
  PrintRenderedLine(statistics, plan.sample_rate, plan.block);
  for (size_t i = 0; i < plan.instances.size(); ++i) {
    std::printf("instance '%s' %s", plan.instances[i].name.c_str(),
                logs[i]->Summary(plan.instances[i].description).c_str());
  }
}

}  // namespace ovtool
