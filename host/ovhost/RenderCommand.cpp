// `ovhost render LIB [options]`: renders audio through one module instance.
#include <cstdio>

#include "Commands.h"
#include "OpenedLibrary.h"
#include "RenderArguments.h"
#include "RenderPlanning.h"
#include "RenderSummary.h"
#include "Renderer.h"
#include "SamplerPitchReach.h"
#include "UsageError.h"

namespace ovtool {

// Describes rules kept by the code that parses and plans the render, so a change to a default, a
// unit or a format there needs its line here changed too.
const char kRenderHelp[] =
    "usage: ovhost render LIB [options]\n"
    "\n"
    "Renders audio through one instance of the module in LIB.\n"
    "PIN is a pin's index or its name (case-insensitive, leading spaces ignored).\n"
    "\n"
    "inputs (audio input pins; repeatable)\n"
    "  --in PIN=FILE[:CHANNEL]   a channel (from 1; default 1) of any file libsndfile reads\n"
    "  --in PIN=LEVEL            a constant signal level: the signal (0.6) or volts\n"
    "                            with a V (6V; ten volts are the signal 1.0)\n"
    "  --in PIN=SIGNAL           a built-in signal: sine:FREQ[:AMP], square:FREQ[:AMP],\n"
    "                            sweep:FROM:TO[:AMP], noise[:AMP], silence\n"
    "An unconnected audio input holds its default, which is in volts (a default of\n"
    "\"5\" is 5V, the level 0.5). Files and signals stream; a constant is Static\n"
    "after a OneOff change at time 0.\n"
    "\n"
    "pin changes (sent as PinUpdate events)\n"
    "  --set PIN=VALUE           a setting or enum pin at time 0: enum items by name or\n"
    "                            index, float settings by value\n"
    "  --at TIME PIN=VALUE       any input pin from TIME on (frames, or seconds with 's',\n"
    "                            e.g. 0.25s); an audio input becomes the constant\n"
    "                            level VALUE (0.6 or 6V)\n"
    "  --events FILE             one 'TIME PIN=VALUE' change per line; # starts a comment\n"
    "\n"
    "render\n"
    "  --rate HZ                 sample rate (default: the first input file's, else 48000)\n"
    "  --block N                 frames per process call (default 512)\n"
    "  --length TIME             frames or seconds (default: the longest input file, else 1s)\n"
    "\n"
    "outputs\n"
    "  --out PIN=FILE            an audio output into FILE; the extension picks the format\n"
    "                            (wav or none: 32-bit float WAV; aiff, caf, au, w64, rf64:\n"
    "                            float; flac: 24-bit; ogg: vorbis). Repeatable.\n"
    "  --plot FILE.png           every audio pin's waveform, one lane each, over time\n"
    "  --verbose                 list every host request with its time\n"
    "\n"
    "A Sampler Pitch so high that each frame moves the playback past the whole\n"
    "ring (6 where 6V was meant) is warned of on standard error.\n"
    "Files appear only when the render succeeded; an input is never overwritten.\n";

// Takes one render from the typed arguments to the finished files. The instance is made before the
// plan, because the plan needs the module's pins; the outputs are committed last. Every failure
// leaves as an exception, so the only value returned is success.
int RenderCommand(const std::vector<std::string>& arguments) {
  const RenderArguments parsed = ParseRenderArguments(arguments);
  // Works out the library's kind and refuses a file that cannot be run, before a companion is
  // asked for.
  std::unique_ptr<OpenedLibrary> library = OpenedLibrary::Open(parsed.library_path);
  ModuleDescription module;
  // Also fills `module`, the description that the planning, the warnings, the render and the
  // summary below all use.
  std::unique_ptr<RenderInstance> instance = library->NewRenderInstance(&module);
  // Resolves the pins, typed as a name or an index, against this module's pin table, and turns the
  // typed times and rate into the numbers used from here on.
  RenderPlan plan = PlanRender(parsed, module);
  // Needs the planned sample rate, hence its place after PlanRender. A warning does not stop the
  // render: it is printed up front and the work goes on. A typical cause is 6 typed for 6V, which
  // is ten times the signal 0.6 that was meant.
  for (const std::string& warning :
       SamplerPitchWarnings(module, {plan.inputs, plan.updates}, plan.sample_rate)) {
    std::fprintf(stderr, "%s\n", warning.c_str());
  }

  // Collects the module's host requests during the render, for the summary to print at the end.
  RequestLog log(plan.verbose);
  std::unique_ptr<WaveformPlot> plot;
  // The plot is made only when asked for; otherwise the null pointer tells Render, and the save
  // below, that there is none.
  if (!plan.plot_path.empty()) plot = std::make_unique<WaveformPlot>(plan.length, plan.sample_rate);
  // Runs the whole render. If it throws, neither the plot's file nor any output gets its name,
  // since both steps come after it.
  const RenderStatistics statistics = Render(*instance, module, plan, plot.get(), log);
  // Files get their names only now that the whole render succeeded.
  if (plot != nullptr) plot->Save(*PendingFile::ForPath(plan.plot_path, "plot"));
  // The plot has been saved by now, so a failure there leaves every audio output uncommitted.
  for (OutputTarget& output : plan.outputs) output.writer->Commit();
  // Comes last, so the summary is printed only once the files it names are in place.
  PrintRenderSummary(parsed.library_path, module, plan, statistics, log);
  return kExitSuccess;
}

}  // namespace ovtool
