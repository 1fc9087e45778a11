/*
 * Resolves the render arguments into a filled RenderPlan in five steps that share one
 * InputRequests and one plan. Input files come first because their rates and lengths supply the
 * defaults. The settled rate and length then let constants and built-in signals be made and times
 * in seconds be turned into frames. Settings and pin changes are combined with the input sources
 * into feeds and updates, and the output writers are created last.
 */
#include "RenderPlanning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "FileSignal.h"
#include "OutputFiles.h"
#include "PinLookup.h"
#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

namespace {

constexpr double kDefaultRate = 48000.0;
// Lengths from this value up are refused, so the longest render is 2147483647 frames and the
// 32-bit cast of update times in Render loses nothing.
constexpr uint64_t kLongestRender = uint64_t{1} << 31;  // sample times are 32-bit counts

// The pin is borrowed from the module description, which has to outlive the request.
struct InputRequest {
  const PinDescription* pin;
  std::string source;  // as typed after "="
};

struct OutputRequest {
  const PinDescription* pin;
  std::string path;
};

/** FILE or FILE:CHANNEL, when a file by that name exists. */
bool SplitFileSource(const std::string& source, std::string* path, int* channel) {
  // The whole text is tried as a name first, so an existing file called "take:2" is read from
  // channel 1, not as channel 2 of "take".
  if (Exists(source)) {
    *path = source;
    *channel = 1;
    return true;
  }
  // Splitting at the last colon keeps a drive letter in the path: "C:\a.wav:2" gives "C:\a.wav"
  // and channel 2.
  const size_t colon = source.find_last_of(':');
  if (colon == std::string::npos) return false;
  const std::optional<long long> number = ParseInteger(source.substr(colon + 1));
  if (!number || !Exists(source.substr(0, colon))) return false;
  // The part before the colon is known to exist by now, so "a.wav:0" gets a message about its
  // channel instead of the caller's general one.
  if (*number < 1 || *number > 1024) {
    throw UsageError("bad channel '" + source.substr(colon + 1) + "' in '" + source +
                     "' (channels count from 1)");
  }
  *path = source.substr(0, colon);
  *channel = static_cast<int>(*number);
  return true;
}

/** What --in asked for, with the files opened. */
struct InputRequests {
  std::map<int, InputRequest> by_pin;
  // After OpenInputs, a pin in by_pin but not here is a constant or built-in signal, which
  // CreateSignals fills in.
  std::map<int, std::shared_ptr<SignalSource>> sources;  // the files' so far
  // Keyed by the path as typed, so pins that take different channels of one path share a reader.
  std::map<std::string, std::shared_ptr<AudioFileReader>> files;
  std::vector<std::string> file_paths;  // as given
  uint64_t longest_file = 0;
  double first_file_rate = 0.0;  // 0 when no input is a file
};

InputRequests OpenInputs(const RenderArguments& arguments, const ModuleDescription& module) {
  InputRequests requested;
  std::vector<int> input_order;  // as given: the first file sets the default rate
  for (const PinAssignment& given : arguments.inputs) {
    const std::string& pin_text = given.pin;
    const std::string& source = given.value;
    const PinDescription& pin = FindPin(module, pin_text);
    if (!pin.IsAudioInput()) {
      throw UsageError("pin " + Quoted(pin.name) + " is not an audio input" +
                       (pin.TakesUpdates() ? "; set it with --set" : ""));
    }
    if (requested.by_pin.count(pin.index) != 0)
      throw UsageError("pin " + Quoted(pin.name) + " has two --in");
    requested.by_pin[pin.index] = {&pin, source};
    input_order.push_back(pin.index);
  }
  // Files are opened only after every --in has had its pin checked. The walk follows input_order
  // because by_pin iterates by pin index, which could let a later file set the default rate.
  for (const int index : input_order) {
    const InputRequest& request = requested.by_pin[index];
    float level;
    // A source that reads as a level is taken as one even when a file has that name.
    if (ParseSignalLevel(request.source, &level)) continue;
    const std::string shape = Lowercase(request.source.substr(0, request.source.find(':')));
    if (shape == "sine" || shape == "square" || shape == "sweep" || shape == "noise" ||
        shape == "silence") {
      // Only a file with exactly this name wins over the built-in signal: "noise:2" stays a signal
      // even if a file called "noise" exists.
      if (!Exists(request.source)) continue;
    }
    std::string path;
    int channel = 1;
    if (!SplitFileSource(request.source, &path, &channel)) {
      throw UsageError(
          "input '" + request.source + "' for pin " + Quoted(request.pin->name) +
          " is neither an existing file, a level (0.6, or volts as 6V) nor a built-in signal "
          "(sine:FREQ[:AMP], square:FREQ[:AMP], sweep:FROM:TO[:AMP], noise[:AMP], silence)");
    }
    // A first lookup leaves a null entry for the next line to fill; a repeated path finds its
    // reader already open.
    std::shared_ptr<AudioFileReader>& file = requested.files[path];
    if (file == nullptr) file = std::make_shared<AudioFileReader>(path);
    if (channel > file->Channels()) {
      throw UsageError("audio file '" + path + "' has " + std::to_string(file->Channels()) +
                       " channel(s); there is no channel " + std::to_string(channel));
    }
    if (requested.first_file_rate == 0.0) requested.first_file_rate = file->SampleRate();
    requested.longest_file = std::max(requested.longest_file, file->Frames());
    requested.file_paths.push_back(path);
    // Channels count from 1 on the command line but from 0 here.
    requested.sources[index] = std::make_shared<FileSignal>(file, channel - 1);
  }

  return requested;
}

/** Rate, block size and length: as given, else from the input files. */
void ChooseShape(const RenderArguments& arguments, const InputRequests& requested,
                 RenderPlan& plan) {
  plan.sample_rate = requested.first_file_rate > 0.0 ? requested.first_file_rate : kDefaultRate;
  if (!arguments.rate.empty()) {
    const std::optional<double> rate = ParseDouble(arguments.rate);
    if (!rate || !std::isfinite(*rate) || *rate <= 0.0 || *rate > 1.0e8) {
      throw UsageError("bad sample rate '" + arguments.rate + "' (a number of Hz above 0)");
    }
    plan.sample_rate = *rate;
  }
  // Checked against the final rate, so files must agree with each other and with a given rate: a
  // 44100 Hz file in a 48000 Hz render is refused, not resampled.
  for (const auto& [path, file] : requested.files) {
    if (file->SampleRate() != plan.sample_rate) {
      char text[64];
      std::snprintf(text, sizeof text, "%g", plan.sample_rate);
      throw UsageError("audio file '" + path + "' is at " + std::to_string(file->SampleRate()) +
                       " Hz but the render runs at " + text + " Hz");
    }
  }
  if (!arguments.block.empty()) {
    const std::optional<long long> block = ParseInteger(arguments.block);
    if (!block || *block < 1 || *block > (1 << 24)) {
      throw UsageError("bad block size '" + arguments.block + "' (frames, at least 1)");
    }
    plan.block = static_cast<int>(*block);
  }
  // With no input file the default is one second, 48000 frames at the default rate.
  plan.length = requested.longest_file > 0 ? requested.longest_file
                                           : static_cast<uint64_t>(std::llround(plan.sample_rate));
  if (!arguments.length.empty()) {
    // Needs the settled rate: "2s" at 48000 Hz is 96000 frames.
    const std::optional<uint64_t> length = ParseTime(arguments.length, plan.sample_rate);
    if (!length || *length == 0) {
      throw UsageError("bad length '" + arguments.length +
                       "' (frames, or seconds with 's', above 0)");
    }
    plan.length = *length;
  }
  if (plan.length >= kLongestRender)
    throw UsageError("length '" + arguments.length + "' is too long");
}

/** Constants and built-in signals, which need the rate and length. */
void CreateSignals(InputRequests& requested, const RenderPlan& plan) {
  for (const auto& [index, request] : requested.by_pin) {
    if (requested.sources.count(index) != 0) continue;
    float level;
    if (ParseSignalLevel(request.source, &level)) {
      requested.sources[index] = std::make_shared<ConstantSignal>(level);
    } else {
      requested.sources[index] =
          GeneratedSignal::Parse(request.source, plan.sample_rate, plan.length);
    }
  }
}

/** The updates of time 0 and the timed changes, in time order. */
void ScheduleUpdates(const RenderArguments& arguments, const ModuleDescription& module,
                     InputRequests& requested, RenderPlan& plan) {
  std::map<int, int32_t> settings;
  for (const PinAssignment& given : arguments.settings) {
    const PinDescription& pin = FindPin(module, given.pin);
    // A pin set twice keeps the last value, whereas a second --in for a pin is an error.
    settings[pin.index] = PinUpdateValue(pin, given.value);
  }
  std::vector<PinChange> changes;
  for (const PinChangeRequest& change : arguments.changes) {
    const std::optional<uint64_t> time = ParseTime(change.time, plan.sample_rate);
    if (!time) {
      throw UsageError(change.origin + ": bad time '" + change.time +
                       "' (frames, or seconds with 's')");
    }
    // The last frame is length - 1: in a render of 48000 frames a change at 47999 is accepted and
    // one at 48000 refused, since no block would ever reach it.
    if (*time >= plan.length) {
      throw UsageError(change.origin + ": time " + std::to_string(*time) +
                       " is past the end of the render (" + std::to_string(plan.length) +
                       " frames)");
    }
    const PinDescription& pin = FindPin(module, change.assignment.pin);
    // An audio input changes by a float level and other pins by an integer update value; the field
    // that does not apply stays zero.
    if (pin.IsAudioInput()) {
      changes.push_back({*time, pin.index, AudioLevel(pin, change.assignment.value), 0});
    } else {
      changes.push_back({*time, pin.index, 0.0f, PinUpdateValue(pin, change.assignment.value)});
    }
  }
  PinSchedule schedule = SchedulePins(module, requested.sources, settings, changes);
  plan.inputs = std::move(schedule.inputs);
  plan.updates = std::move(schedule.updates);
}

/** Output files and the plot, checked and opened under temporary names. */
void OpenOutputs(const RenderArguments& arguments, const ModuleDescription& module,
                 const InputRequests& requested, RenderPlan& plan) {
  // Outputs: never onto an input, never two onto one file; every folder is
  // checked before the render starts.
  std::vector<std::string> protected_files = requested.file_paths;
  // The module library and the events files are read by this run too, so they are guarded like the
  // input audio.
  protected_files.push_back(arguments.library_path);
  protected_files.insert(protected_files.end(), arguments.events_files.begin(),
                         arguments.events_files.end());
  std::vector<OutputRequest> outputs;
  for (const PinAssignment& given : arguments.outputs) {
    const std::string& pin_text = given.pin;
    const std::string& path = given.value;
    const PinDescription& pin = FindPin(module, pin_text);
    if (!pin.IsAudioOutput())
      throw UsageError("pin " + Quoted(pin.name) + " is not an audio output");
    if (path.empty()) throw UsageError("--out " + pin_text + "= names no file");
    outputs.push_back({&pin, path});
  }
  std::vector<std::string> written;
  for (const OutputRequest& output : outputs) written.push_back(output.path);
  if (!plan.plot_path.empty()) {
    CheckPlotPath(plan.plot_path);
    written.push_back(plan.plot_path);
  }
  // Every path is checked before the first writer is made, so a bad last path does not leave
  // earlier outputs already begun.
  for (size_t i = 0; i < written.size(); ++i) CheckWrittenFile(written, i, protected_files);
  // The writer gets a whole number of Hz: 44100.4 becomes 44100 there, while the plan keeps the
  // exact rate.
  const int file_rate = static_cast<int>(std::lround(plan.sample_rate));
  for (const OutputRequest& output : outputs) {
    plan.outputs.push_back(
        {output.pin->index, std::make_unique<AudioFileWriter>(output.path, file_rate)});
  }
}

}  // namespace

RenderPlan PlanRender(const RenderArguments& arguments, const ModuleDescription& module) {
  RenderPlan plan;
  plan.plot_path = arguments.plot_path;
  plan.verbose = arguments.verbose;
  // Files are opened first: the first one sets the default rate and the
  // longest the default length.
  InputRequests requested = OpenInputs(arguments, module);
  ChooseShape(arguments, requested, plan);
  CreateSignals(requested, plan);
  ScheduleUpdates(arguments, module, requested, plan);
  OpenOutputs(arguments, module, requested, plan);
  return plan;
}

}  // namespace ovtool
