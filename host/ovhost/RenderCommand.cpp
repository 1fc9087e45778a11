// `ovhost render LIB [options]`: renders audio through one module instance.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>

#include "ArgumentCursor.h"
#include "Commands.h"
#include "ModuleLoading.h"
#include "PinChangeList.h"
#include "PinLookup.h"
#include "Renderer.h"
#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

const char kRenderHelp[] =
    "usage: ovhost render LIB [options]\n"
    "\n"
    "Renders audio through one instance of the module in LIB.\n"
    "PIN is a pin's index or its name (case-insensitive, leading spaces ignored).\n"
    "\n"
    "inputs (audio input pins; repeatable)\n"
    "  --in PIN=FILE[:CHANNEL]   a channel (from 1; default 1) of any file libsndfile reads\n"
    "  --in PIN=VALUE            a constant signal level\n"
    "  --in PIN=SIGNAL           a built-in signal: sine:FREQ[:AMP], square:FREQ[:AMP],\n"
    "                            sweep:FROM:TO[:AMP], noise[:AMP], silence\n"
    "  An unconnected audio input holds its default, read in volts (a tenth of the\n"
    "  signal: a default of \"5\" is the level 0.5). Files and signals stream;\n"
    "  a constant is Static after a OneOff change at time 0.\n"
    "\n"
    "pin changes (sent as PinUpdate events)\n"
    "  --set PIN=VALUE           a setting or enum pin at time 0: enum items by name or\n"
    "                            index, float settings by value\n"
    "  --at TIME PIN=VALUE       any input pin from TIME on (frames, or seconds with 's',\n"
    "                            e.g. 0.25s); an audio input becomes the constant VALUE\n"
    "  --events FILE             one 'TIME PIN=VALUE' change per line; # starts a comment\n"
    "\n"
    "render\n"
    "  --rate HZ                 sample rate (default: the first input file's, else 48000)\n"
    "  --block N                 frames per process call (default 512)\n"
    "  --length TIME             frames or seconds (default: the longest input file, else 1s)\n"
    "\n"
    "outputs\n"
    "  --out PIN=FILE            an audio output into FILE; the extension picks the format\n"
    "                            (wav: 32-bit float, aiff, caf, au, w64, rf64: float,\n"
    "                            flac: 24-bit, ogg: vorbis). Repeatable.\n"
    "  --plot FILE.png           every audio pin's waveform, one lane each, over time\n"
    "  --verbose                 list every host request with its time\n"
    "\n"
    "Files appear only when the render succeeded; an input is never overwritten.\n";

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr uint64_t kLongestRender = uint64_t{1} << 31;  // sample times are 32-bit counts

struct InputRequest {
  const PinDescription* pin;
  std::string spec;
};

struct OutputRequest {
  const PinDescription* pin;
  std::string path;
};

/** The (device, inode) of an existing file, to tell whether two names are one. */
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

/** FILE or FILE:CHANNEL, when a file by that name exists. */
bool SplitFileSpec(const std::string& spec, std::string* path, int* channel) {
  if (Exists(spec)) {
    *path = spec;
    *channel = 1;
    return true;
  }
  const size_t colon = spec.find_last_of(':');
  if (colon == std::string::npos) return false;
  const std::optional<long long> number = ParseInteger(spec.substr(colon + 1));
  if (!number || !Exists(spec.substr(0, colon))) return false;
  if (*number < 1 || *number > 1024) {
    throw UsageError("bad channel '" + spec.substr(colon + 1) + "' in '" + spec + "' (channels count from 1)");
  }
  *path = spec.substr(0, colon);
  *channel = static_cast<int>(*number);
  return true;
}

std::string Seconds(uint64_t frames, double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
  return text;
}

}  // namespace

int RenderCommand(const std::vector<std::string>& arguments) {
  ArgumentCursor cursor(arguments);
  std::string library_path;
  std::vector<std::pair<std::string, std::string>> in_texts, set_texts, out_texts;
  std::vector<PinChangeRequest> changes;
  std::vector<std::string> events_files;
  std::string rate_text, block_text, length_text;
  RenderPlan plan;
  while (!cursor.Done()) {
    if (cursor.Option("--in")) {
      const PinAssignment a = ParseAssignment(cursor.Value(), "--in");
      in_texts.emplace_back(a.pin, a.value);
    } else if (cursor.Option("--set")) {
      const PinAssignment a = ParseAssignment(cursor.Value(), "--set");
      set_texts.emplace_back(a.pin, a.value);
    } else if (cursor.Option("--at")) {
      PinChangeRequest change;
      change.time = cursor.Value();
      change.assignment = ParseAssignment(cursor.Operand("TIME PIN=VALUE"), "--at");
      change.origin = "--at " + change.time;
      changes.push_back(change);
    } else if (cursor.Option("--events")) {
      events_files.push_back(cursor.Value());
    } else if (cursor.Option("--out")) {
      const PinAssignment a = ParseAssignment(cursor.Value(), "--out");
      out_texts.emplace_back(a.pin, a.value);
    } else if (cursor.Option("--rate")) {
      rate_text = cursor.Value();
    } else if (cursor.Option("--block")) {
      block_text = cursor.Value();
    } else if (cursor.Option("--length")) {
      length_text = cursor.Value();
    } else if (cursor.Option("--plot")) {
      plan.plot_path = cursor.Value();
    } else if (cursor.Option("--verbose") || cursor.Option("-v")) {
      plan.verbose = true;
    } else if (cursor.NextIsOption()) {
      throw UsageError("unknown option '" + cursor.Take() + "' (see ovhost render --help)");
    } else if (library_path.empty()) {
      library_path = cursor.Take();
    } else {
      throw UsageError("one library only, got '" + cursor.Take() + "' as well");
    }
  }
  if (library_path.empty()) throw UsageError("which library? (ovhost render LIB [options])");
  for (const std::string& path : events_files) {
    const std::vector<PinChangeRequest> from_file = ReadEventsFile(path);
    changes.insert(changes.end(), from_file.begin(), from_file.end());
  }

  std::unique_ptr<ovhost::ModuleLibrary> library = LoadModuleLibrary(library_path);
  const ModuleDescription module = Describe(*CreateInstance(*library));

  // Inputs: files are opened first, as the first one sets the default rate.
  std::map<int, InputRequest> inputs;
  std::vector<int> input_order;  // as given: the first file sets the default rate
  for (const auto& [pin_text, spec] : in_texts) {
    const PinDescription& pin = FindPin(module, pin_text);
    if (!pin.IsAudioInput()) {
      throw UsageError("pin " + Quoted(pin.name) + " is not an audio input" +
                       (pin.TakesUpdates() ? "; set it with --set" : ""));
    }
    if (inputs.count(pin.index) != 0) throw UsageError("pin " + Quoted(pin.name) + " has two --in");
    inputs[pin.index] = {&pin, spec};
    input_order.push_back(pin.index);
  }
  std::map<int, std::shared_ptr<SignalSource>> sources;
  std::vector<std::string> input_files;
  std::map<std::string, std::shared_ptr<AudioFileReader>> open_files;
  uint64_t longest_file = 0;
  double first_file_rate = 0.0;
  for (const int index : input_order) {
    const InputRequest& request = inputs[index];
    float level;
    if (ParseLevel(request.spec, &level)) continue;
    const std::string shape = Lowercase(request.spec.substr(0, request.spec.find(':')));
    if (shape == "sine" || shape == "square" || shape == "sweep" || shape == "noise" || shape == "silence") {
      if (!Exists(request.spec)) continue;
    }
    std::string path;
    int channel = 1;
    if (!SplitFileSpec(request.spec, &path, &channel)) {
      throw UsageError("input '" + request.spec + "' for pin " + Quoted(request.pin->name) +
                       " is neither an existing file, a number nor a built-in signal "
                       "(sine:FREQ[:AMP], square:FREQ[:AMP], sweep:FROM:TO[:AMP], noise[:AMP], silence)");
    }
    std::shared_ptr<AudioFileReader>& file = open_files[path];
    if (file == nullptr) file = std::make_shared<AudioFileReader>(path);
    if (channel > file->Channels()) {
      throw UsageError("audio file '" + path + "' has " + std::to_string(file->Channels()) +
                       " channel(s); there is no channel " + std::to_string(channel));
    }
    if (first_file_rate == 0.0) first_file_rate = file->SampleRate();
    longest_file = std::max(longest_file, file->Frames());
    input_files.push_back(path);
    sources[index] = std::make_shared<FileSignal>(file, channel - 1);
  }

  plan.sample_rate = first_file_rate > 0.0 ? first_file_rate : kDefaultRate;
  if (!rate_text.empty()) {
    const std::optional<double> rate = ParseDouble(rate_text);
    if (!rate || !std::isfinite(*rate) || *rate <= 0.0 || *rate > 1.0e8) {
      throw UsageError("bad sample rate '" + rate_text + "' (a number of Hz above 0)");
    }
    plan.sample_rate = *rate;
  }
  for (const auto& [path, file] : open_files) {
    if (file->SampleRate() != plan.sample_rate) {
      char text[64];
      std::snprintf(text, sizeof text, "%g", plan.sample_rate);
      throw UsageError("audio file '" + path + "' is at " + std::to_string(file->SampleRate()) +
                       " Hz but the render runs at " + text + " Hz");
    }
  }
  if (!block_text.empty()) {
    const std::optional<long long> block = ParseInteger(block_text);
    if (!block || *block < 1 || *block > (1 << 24)) {
      throw UsageError("bad block size '" + block_text + "' (frames, at least 1)");
    }
    plan.block = static_cast<int>(*block);
  }
  plan.length = longest_file > 0 ? longest_file : static_cast<uint64_t>(std::llround(plan.sample_rate));
  if (!length_text.empty()) {
    const std::optional<uint64_t> length = ParseTime(length_text, plan.sample_rate);
    if (!length || *length == 0) {
      throw UsageError("bad length '" + length_text + "' (frames, or seconds with 's', above 0)");
    }
    plan.length = *length;
  }
  if (plan.length >= kLongestRender) throw UsageError("length '" + length_text + "' is too long");

  for (const auto& [index, request] : inputs) {
    if (sources.count(index) != 0) continue;
    float level;
    if (ParseLevel(request.spec, &level)) {
      sources[index] = std::make_shared<ConstantSignal>(level);
    } else {
      sources[index] = GeneratedSignal::Parse(request.spec, plan.sample_rate, plan.length);
    }
  }

  // Updates at time 0 for every pin that takes them, in pin order: an audio
  // input's status follows its source, other pins get their value.
  std::map<int, int32_t> settings;
  for (const auto& [pin_text, value] : set_texts) {
    const PinDescription& pin = FindPin(module, pin_text);
    settings[pin.index] = PinUpdateValue(pin, value);
  }
  for (const PinDescription& pin : module.pins) {
    if (!pin.TakesUpdates()) continue;
    if (pin.IsAudio()) {
      std::shared_ptr<SignalSource>& source = sources[pin.index];
      if (source == nullptr) source = std::make_shared<ConstantSignal>(DefaultAudioLevel(pin));
      plan.inputs.push_back({pin.index, {{0, source}}});
      plan.updates.push_back({0, pin.index, source->Streams() ? kPinStreaming : kPinOneOff, 0});
    } else {
      const auto set = settings.find(pin.index);
      const int32_t value = set != settings.end() ? set->second : DefaultUpdateValue(pin);
      plan.updates.push_back({0, pin.index, kPinOneOff, value});
    }
  }
  std::vector<ScheduledUpdate> timed;
  for (const PinChangeRequest& change : changes) {
    const std::optional<uint64_t> time = ParseTime(change.time, plan.sample_rate);
    if (!time) {
      throw UsageError(change.origin + ": bad time '" + change.time + "' (frames, or seconds with 's')");
    }
    if (*time >= plan.length) {
      throw UsageError(change.origin + ": time " + std::to_string(*time) +
                       " is past the end of the render (" + std::to_string(plan.length) + " frames)");
    }
    const PinDescription& pin = FindPin(module, change.assignment.pin);
    if (pin.IsAudioInput()) {
      const float level = AudioLevel(pin, change.assignment.value);
      for (InputFeed& feed : plan.inputs) {
        if (feed.pin != pin.index) continue;
        auto later = std::find_if(feed.segments.begin(), feed.segments.end(),
                                  [&](const InputFeed::Segment& s) { return s.start > *time; });
        // Two changes of one pin at one time: the later one given wins.
        if (later != feed.segments.begin() && std::prev(later)->start == *time) {
          std::prev(later)->source = std::make_shared<ConstantSignal>(level);
        } else {
          feed.segments.insert(later, {*time, std::make_shared<ConstantSignal>(level)});
        }
      }
      timed.push_back({*time, pin.index, kPinOneOff, 0});
    } else {
      timed.push_back({*time, pin.index, kPinOneOff, PinUpdateValue(pin, change.assignment.value)});
    }
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const ScheduledUpdate& a, const ScheduledUpdate& b) { return a.time < b.time; });
  plan.updates.insert(plan.updates.end(), timed.begin(), timed.end());

  // Outputs: never onto an input, never two onto one file; every folder is
  // checked before the render starts.
  std::vector<std::string> protected_files = input_files;
  protected_files.push_back(library_path);
  protected_files.insert(protected_files.end(), events_files.begin(), events_files.end());
  std::vector<OutputRequest> outputs;
  for (const auto& [pin_text, path] : out_texts) {
    const PinDescription& pin = FindPin(module, pin_text);
    if (!pin.IsAudioOutput()) throw UsageError("pin " + Quoted(pin.name) + " is not an audio output");
    if (path.empty()) throw UsageError("--out " + pin_text + "= names no file");
    outputs.push_back({&pin, path});
  }
  std::vector<std::string> written;
  for (const OutputRequest& output : outputs) written.push_back(output.path);
  if (!plan.plot_path.empty()) {
    const std::string& plot = plan.plot_path;
    if (plot.size() < 4 || Lowercase(plot.substr(plot.size() - 4)) != ".png") {
      throw UsageError("plot '" + plot + "' must be a .png file");
    }
    if (access(FolderOf(plot).c_str(), W_OK) != 0) {
      throw UsageError("cannot write plot '" + plot + "': its folder is not writable");
    }
    written.push_back(plot);
  }
  for (size_t i = 0; i < written.size(); ++i) {
    for (const std::string& input : protected_files) {
      if (written[i] == input || SameFile(written[i], input)) {
        throw UsageError("output '" + written[i] + "' would overwrite the input '" + input + "'");
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (written[i] == written[j] || SameFile(written[i], written[j])) {
        throw UsageError("output '" + written[i] + "' is named twice");
      }
    }
  }
  const int file_rate = static_cast<int>(std::lround(plan.sample_rate));
  for (const OutputRequest& output : outputs) {
    plan.outputs.push_back({output.pin->index, std::make_unique<AudioFileWriter>(output.path, file_rate)});
  }

  RequestLog log(plan.verbose);
  std::unique_ptr<WaveformPlot> plot;
  if (!plan.plot_path.empty()) plot = std::make_unique<WaveformPlot>(plan.length, plan.sample_rate);
  const RenderStatistics statistics = Render(*library, module, plan, plot.get(), log);
  if (plot != nullptr) plot->Save(plan.plot_path);
  for (OutputTarget& output : plan.outputs) output.writer->Commit();

  // What happened.
  const std::string name = module.has_name ? Quoted(module.name) : Quoted(library_path);
  std::printf("module %s\n", name.c_str());
  for (const InputFeed& feed : plan.inputs) {
    const PinDescription& pin = module.pins[static_cast<size_t>(feed.pin)];
    std::string source;
    for (const InputFeed::Segment& segment : feed.segments) {
      if (!source.empty()) source += ", from " + std::to_string(segment.start) + " ";
      source += segment.source->Describe();
    }
    std::printf("  in  %d %-20s %s\n", pin.index, Quoted(pin.name).c_str(), source.c_str());
  }
  for (const OutputTarget& output : plan.outputs) {
    const PinDescription& pin = module.pins[static_cast<size_t>(output.pin)];
    std::printf("  out %d %-20s '%s'\n", pin.index, Quoted(pin.name).c_str(), output.writer->Path().c_str());
  }
  if (plot != nullptr) std::printf("  plot '%s'\n", plan.plot_path.c_str());
  const double rendered_seconds = static_cast<double>(statistics.frames) / plan.sample_rate;
  char factor[48];
  if (statistics.process_seconds > 0.0) {
    std::snprintf(factor, sizeof factor, "%.1fx real time", rendered_seconds / statistics.process_seconds);
  } else {
    std::snprintf(factor, sizeof factor, "too fast to time");
  }
  std::printf("rendered %" PRIu64 " frames (%s at %g Hz) in %" PRIu64 " blocks of %d: %.4f s processing, %s\n",
              statistics.frames, Seconds(statistics.frames, plan.sample_rate).c_str(), plan.sample_rate,
              statistics.blocks, plan.block, statistics.process_seconds, factor);
  std::printf("%s", log.Summary(module).c_str());
  return kExitSuccess;
}

}  // namespace ovtool
