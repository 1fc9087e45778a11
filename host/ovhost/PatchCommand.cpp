// `ovhost patch FILE [options]`: renders a patch of module instances.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

#include "ArgumentCursor.h"
#include "AudioFile.h"
#include "Commands.h"
#include "CompanionPatchModule.h"
#include "Interruption.h"
#include "OutputFiles.h"
#include "PatchEngine.h"
#include "PatchLibraries.h"
#include "PatchSummary.h"
#include "ProgressBar.h"
#include "SamplerPitchReach.h"
#include "UsageError.h"
#include "WaveformPlot.h"

namespace ovtool {

// The limits and formats told here are enforced elsewhere and must be kept in step by hand: the 16
// MiB, for one, is kLargestPatchFile and also stands in ReadText's message.
const char kPatchHelp[] =
    "usage: ovhost patch FILE [options]\n"
    "\n"
    "Renders the patch in FILE: module instances, what feeds their inputs, their\n"
    "settings, cables from outputs to inputs, timed pin changes, and the outputs\n"
    "to write (the format: docs/patches.md).\n"
    "\n"
    "  --modules DIR      a folder of module libraries; \"module\": \"sampler\" is\n"
    "                     DIR/sampler.so. Repeatable; searched before the folders\n"
    "                     beside ovhost (../modules, ../lib/ov_modules)\n"
    "  --output-dir DIR   the existing folder the patch's outputs and plot are\n"
    "                     written to (default: the current folder); input files\n"
    "                     are found in the patch file's folder\n"
    "  --force            replace output files that already exist\n"
    "  --verbose          list every host request with its time\n"
    "\n"
    "Instances run in the order of their cables; a cable that closes a loop\n"
    "carries the block before. Files appear only when the render succeeded; an\n"
    "input is never overwritten, nor, without --force, any existing file. A fault\n"
    "in the patch is reported with its place in the file (FILE:LINE:COLUMN) and\n"
    "exit status 2.\n"
    "\n"
    "A patch file may come from anyone, so what it can ask for is bounded. It names\n"
    "modules, never library files: a library from elsewhere is added only on the\n"
    "command line, with --modules. Its outputs and plot are plain file names\n"
    "with an extension, written into the output folder and nowhere else (no\n"
    "folder, no \"..\", no absolute path, no leading '.'; a symbolic link there is\n"
    "replaced, never written through). Its input files are inside the patch file's\n"
    "folder (no \"..\", no absolute path, no symbolic link, regular files only).\n"
    "A patch holds at most 64 instances and blocks of at most 65536 frames, and\n"
    "its pin buffers and input audio claim at most 1024 MiB; a patch file is at\n"
    "most 16 MiB.\n";

namespace {

// What the command line said, before any file is looked at. An empty output_dir means the current
// folder.
struct PatchArguments {
  std::string patch_path;
  std::vector<std::string> module_folders;
  std::string output_dir;
  bool force = false;
  bool verbose = false;
};

// Reads the arguments in one pass; options and the patch's name may come in either order. A
// repeated --modules adds a folder, while a repeated --output-dir replaces the earlier one.
PatchArguments ParsePatchArguments(const std::vector<std::string>& arguments) {
  ArgumentCursor cursor(arguments);
  PatchArguments parsed;
  while (!cursor.Done()) {
    if (cursor.Option("--modules")) {
      parsed.module_folders.push_back(cursor.Value());
    } else if (cursor.Option("--output-dir")) {
      parsed.output_dir = cursor.Value();
    } else if (cursor.Option("--force")) {
      parsed.force = true;
    } else if (cursor.Option("--verbose") || cursor.Option("-v")) {
      parsed.verbose = true;
    } else if (cursor.NextIsOption()) {
      throw UsageError("unknown option '" + cursor.Take() + "' (see ovhost patch --help)");
    } else if (parsed.patch_path.empty()) {
      parsed.patch_path = cursor.Take();
    } else {
      throw UsageError("one patch only, got '" + cursor.Take() + "' as well");
    }
  }
  if (parsed.patch_path.empty()) throw UsageError("which patch? (ovhost patch FILE [options])");
  return parsed;
}

/** The most bytes a patch file may hold: far above any patch written by
 *  hand, far below what would strain the reader. */
constexpr std::streamsize kLargestPatchFile = std::streamsize{16} << 20;

// Reads the whole patch into memory, with the size judged by what was actually read rather than by
// asking the file system beforehand.
std::string ReadText(const std::string& path) {
  if (!Exists(path)) throw UsageError("patch file '" + path + "' does not exist");
  std::ifstream file(path, std::ios::binary);
  // One byte more than the limit is asked for: a file of exactly 16777216 bytes passes, and a
  // count of 16777217 shows that there is more.
  std::string text(static_cast<size_t>(kLargestPatchFile) + 1, '\0');
  file.read(text.data(), kLargestPatchFile + 1);
  // A file shorter than the buffer ends with both the fail and the end-of-file flags set, which is
  // the normal case. Failure without end of file means that it could not be opened or read.
  if (file.bad() || (!file && !file.eof()))
    throw UsageError("cannot read patch file '" + path + "'");
  if (file.gcount() > kLargestPatchFile) {
    throw UsageError("patch file '" + path + "' is larger than 16 MiB; it is not read");
  }
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

/** Renders the patch; `step` says what it is doing, for a report of memory
 *  running out. */
int RenderPatch(const PatchArguments& parsed, const char** step) {
  using Clock = std::chrono::steady_clock;
  *step = "reading the patch";
  const std::string text = ReadText(parsed.patch_path);
  std::vector<std::string> folders = parsed.module_folders;
  // The default folders go behind those from --modules; the first folder holding a module wins, so
  // the user's folders take precedence.
  for (const std::string& folder : PatchLibraries::DefaultModuleFolders())
    folders.push_back(folder);
  const std::string patch_folder =
      parsed.patch_path.find('/') == std::string::npos ? "." : FolderOf(parsed.patch_path);
  PatchLibraries libraries(patch_folder, folders);
  // While reading, ReadPatch uses `libraries` to describe modules and read audio. That fills the
  // list FilesRead returns and the libraries that Library looks up later, so both must wait until
  // this call is done.
  PatchPlan plan = ReadPatch(text, parsed.patch_path, libraries);
  for (const PatchInstance& instance : plan.instances) {
    for (const std::string& warning :
         SamplerPitchWarnings(instance.description, instance.schedule, plan.sample_rate)) {
      std::fprintf(stderr, "%s: instance '%s': %s\n", plan.origin.c_str(), instance.name.c_str(),
                   warning.c_str());
    }
  }

  // Outputs are checked and opened under temporary names before the first
  // block; each fault names its place in the patch. The patch's names are
  // plain file names (the reader holds them to that), resolved only inside
  // the output folder.
  if (!parsed.output_dir.empty() && !Exists(parsed.output_dir)) {
    throw UsageError("output folder '" + parsed.output_dir + "' does not exist");
  }
  // Shared because every pending file is handed this same folder.
  const auto folder = std::make_shared<const ConfinedFolder>(
      parsed.output_dir.empty() ? std::string(".") : parsed.output_dir);
  // The patch itself joins the files it refers to, so an output cannot land on the patch either.
  std::vector<std::string> inputs = libraries.FilesRead();
  inputs.push_back(parsed.patch_path);
  // These lists run in parallel: the outputs in plan order, then the plot if there is one. Index i
  // therefore means the same file in each of them and in `pending` below, and `where[i]` gives the
  // place to blame.
  std::vector<std::string> names;    // in the output folder
  std::vector<std::string> written;  // the same with the folder, for messages
  std::vector<std::string> where;
  for (const PatchOutput& output : plan.outputs) {
    names.push_back(output.path);
    where.push_back(output.where);
    if (AudioFileWriter::FormatFor(output.path) == 0) {
      throw UsageError(output.where + ": the file name's extension '" + output.path +
                       "' names no audio format (wav, aiff, caf, au, w64, rf64, flac, ogg)");
    }
  }
  if (!plan.plot_path.empty()) {
    names.push_back(plan.plot_path);
    where.push_back(plan.plot_where);
  }
  for (const std::string& name : names) written.push_back(folder->PathOf(name));
  // The plot was added last, so its full path is the last one written.
  const std::string plot_path = plan.plot_path.empty() ? "" : written.back();
  if (!plot_path.empty()) {
    try {
      CheckPlotPath(plot_path);
    } catch (const UsageError& error) {
      throw UsageError(plan.plot_where + ": " + error.what());
    }
  }
  for (size_t i = 0; i < written.size(); ++i) {
    try {
      // This comes before the --force test, so --force never lets an output replace an input.
      CheckWrittenFile(written, i, inputs);
    } catch (const UsageError& error) {
      throw UsageError(where[i] + ": " + error.what());
    }
    if (folder->Holds(names[i]) && !parsed.force) {
      throw UsageError(where[i] + ": '" + written[i] +
                       "' exists; it is left as it is (--force replaces it)");
    }
  }
  std::vector<std::unique_ptr<PendingFile>> pending;
  // Pending files are made only after every name has passed, so a fault in the last name is
  // reported before the first temporary file exists.
  for (size_t i = 0; i < names.size(); ++i) {
    try {
      pending.push_back(std::make_unique<PendingFile>(folder, names[i], parsed.force));
    } catch (const UsageError& error) {
      throw UsageError(where[i] + ": " + error.what());
    }
  }
  // Takes the plot's entry, leaving a null pointer at the end of `pending`. The loop below stops
  // at the number of outputs and does not reach it.
  std::unique_ptr<PendingFile> plot_file = plot_path.empty() ? nullptr : std::move(pending.back());
  // Audio files get a whole-number rate, so 47999.6 is written as 48000; the plot and the warnings
  // use the plan's rate unrounded.
  const int file_rate = static_cast<int>(std::lround(plan.sample_rate));
  std::vector<std::unique_ptr<AudioFileWriter>> writers;
  for (size_t i = 0; i < plan.outputs.size(); ++i) {
    try {
      writers.push_back(std::make_unique<AudioFileWriter>(std::move(pending[i]), file_rate));
    } catch (const UsageError& error) {
      throw UsageError(where[i] + ": " + error.what());
    }
  }

  // The instances, each in a companion of its library's kind, with its request log.
  *step = "making its instances";
  // Each companion module is given a reference to its log, so the logs are held by pointer and
  // stay put while the vector grows. They are declared before the instances and are therefore
  // destroyed after them.
  std::vector<std::unique_ptr<RequestLog>> logs;
  std::vector<std::unique_ptr<CompanionPatchModule>> instances;
  // Plain pointers for the engine, owned by `instances` and in the order of plan.instances, since
  // cables and outputs name an instance by its index.
  std::vector<PatchModule*> modules;
  for (const PatchInstance& instance : plan.instances) {
    logs.push_back(std::make_unique<RequestLog>(parsed.verbose));
    ModuleDescription module;
    std::unique_ptr<RenderInstance> companion =
        libraries.Library(instance.module).NewRenderInstance(&module);
    instances.push_back(
        std::make_unique<CompanionPatchModule>(std::move(companion), module, *logs.back()));
    modules.push_back(instances.back().get());
  }

  // The plot: each instance's sourced inputs, then its audio outputs.
  std::unique_ptr<WaveformPlot> plot;
  // Ties a lane of the plot to the instance and pin whose buffer feeds it.
  struct Lane {
    int lane, instance, pin;
  };
  std::vector<Lane> lanes;
  if (!plot_path.empty()) {
    plot = std::make_unique<WaveformPlot>(plan.length, plan.sample_rate);
    for (size_t i = 0; i < plan.instances.size(); ++i) {
      const PatchInstance& instance = plan.instances[i];
      for (const PinDescription& pin : instance.description.pins) {
        if (!pin.IsAudio()) continue;
        bool sourced = false;
        // An input counts as sourced when the patch's schedule feeds it, and as cabled when some
        // cable ends at this very instance and pin.
        for (const InputFeed& feed : instance.schedule.inputs) sourced |= feed.pin == pin.index;
        bool cabled = false;
        for (const PatchCable& cable : plan.cables) {
          cabled |= cable.to_instance == static_cast<int>(i) && cable.to_pin == pin.index;
        }
        // Audio inputs with neither source nor cable get no lane; audio outputs always get one.
        if (pin.IsAudioInput() && !sourced && !cabled) continue;
        const std::string label = instance.name + (pin.IsOutput() ? " out " : " in ") +
                                  std::to_string(pin.index) + " " + Quoted(pin.name);
        lanes.push_back({plot->AddLane(label), static_cast<int>(i), pin.index});
      }
    }
  }

  // Built after the instances and so destroyed before them; the pointers in `modules` stay valid
  // for its whole life.
  PatchEngine engine(plan, modules);
  *step = "starting its instances";
  engine.Start();
  *step = "rendering it";
  RenderStatistics statistics;
  ProgressBar progress(plan.length);
  // From here on an interruption is noticed between blocks. The throw leaves the loop before any
  // writer commits, which is what the message promises.
  CatchInterruptions();
  while (true) {
    if (InterruptionRequested()) throw UsageError("interrupted; no output written");
    // Taken before RenderBlock, as the lanes need the frame at which the block starts.
    const uint64_t start = engine.Position();
    const Clock::time_point before = Clock::now();
    const int frames = engine.RenderBlock();
    // Only RenderBlock is timed; writing files, feeding the plot and drawing the progress bar stay
    // out of the figure.
    statistics.process_seconds += std::chrono::duration<double>(Clock::now() - before).count();
    // No frames means that the render is complete. That last call is counted in the time but not
    // as a block.
    if (frames == 0) break;
    // Writers and outputs share their index. The buffers have to be used up here, before the next
    // RenderBlock fills them again.
    for (size_t i = 0; i < plan.outputs.size(); ++i) {
      writers[i]->Write(engine.Buffer(plan.outputs[i].instance, plan.outputs[i].pin), frames);
    }
    for (const Lane& lane : lanes) {
      plot->Feed(lane.lane, start, engine.Buffer(lane.instance, lane.pin), frames);
    }
    statistics.frames += static_cast<uint64_t>(frames);
    ++statistics.blocks;
    progress.Update(statistics.frames);
  }
  // Wipes the bar now, so that it does not mix with the summary or with a later error message.
  progress.Finish();
  engine.Stop();
  *step = "writing its files";
  // Files get their names only now that the whole render succeeded.
  if (plot != nullptr) plot->Save(*plot_file);
  // Audio files are committed after the plot is saved, so a plot that fails leaves all of them
  // uncommitted.
  for (auto& writer : writers) writer->Commit();
  std::vector<const RequestLog*> log_views;
  // The views follow the order of plan.instances, which lets the summary match each log to its
  // instance.
  for (const auto& log : logs) log_views.push_back(log.get());
  PrintPatchSummary(plan, written, plot_path, statistics, log_views);
  return kExitSuccess;
}

}  // namespace

// Runs the command and turns running out of memory into a UsageError; other exceptions pass
// through unchanged. Parsing stays outside the try block because the handler needs the patch's
// path.
int PatchCommand(const std::vector<std::string>& arguments) {
  const PatchArguments parsed = ParsePatchArguments(arguments);
  // Lives outside the try block, so it still holds the last step after RenderPatch has been
  // unwound. Each step is worded to follow "while", as in "out of memory while starting its
  // instances".
  const char* step = "";
  try {
    return RenderPatch(parsed, &step);
  } catch (const std::bad_alloc&) {
    // What the patch claims is bounded when it is read; memory may still run
    // out under a tighter limit. Said in words, with the file.
    throw UsageError(parsed.patch_path + ": out of memory while " + step + " (no output written)");
  }
}

}  // namespace ovtool
