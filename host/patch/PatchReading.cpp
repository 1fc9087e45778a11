/*
 * Turns a patch's JSON text into a PatchPlan whose names, pins, times and sizes have been checked,
 * or throws a UsageError that starts with FILE:LINE:COLUMN and the item's path in the document.
 * One PatchReader makes the whole pass in a fixed order, because each step uses what earlier ones
 * left: the input files give the default rate and length, these make the built-in signals, and the
 * known sources and cables decide which later items are refused. Until the end each instance's
 * sources, settings and changes wait in a Reading beside it; then SchedulePins turns them into its
 * schedule and OrderInstances settles the running order. A running count of claimed bytes covers
 * the input audio and the pin buffers together.
 */
#include "PatchReading.h"

#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "JsonValue.h"
#include "PatchOrder.h"
#include "PinLookup.h"
#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

namespace {

using Kind = JsonValue::Kind;

constexpr double kDefaultRate = 48000.0;
// ReadShape refuses a given "length" of this many frames or more, so the longest one accepted is
// 2147483647 frames, about 12.4 hours at 48000 Hz.
constexpr uint64_t kLongestRender = uint64_t{1} << 31;  // sample times are 32-bit counts

/** Why `name` is not a module's name, or empty when it is one: letters,
 *  digits, '_' and '-', as the libraries in the module folders are called. */
std::string ModuleNameFault(const std::string& name) {
  if (name.empty()) return "expected a module's name";
  for (const char c : name) {
    // Ranges are compared directly rather than with isalnum, so the answer does not depend on the
    // locale, and each byte of a non-ASCII letter is refused.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) {
      return "expected a module's name (letters, digits, '_' and '-'), found '" + name +
             "': a patch names modules from the module folders, never a library file";
    }
  }
  return "";
}

/** Why `name` is not a plain file name with an extension, or empty when it
 *  is one. Written files land in the output folder under exactly this name:
 *  nothing that leads elsewhere, and nothing hidden, which is where the
 *  temporaries go. */
std::string OutputNameFault(const std::string& name) {
  const std::string found = ", found '" + name + "'";
  if (name.empty()) return "expected a file name";
  if (name.front() == '/') return "expected a file name, not an absolute path" + found;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return "expected a file name without a folder (it is written in the output folder)" + found;
  }
  if (name.front() == '.') return "expected a file name that does not start with '.'" + found;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // Unlike the faults above, this one leaves the name out, since quoting it would put the
      // control characters into the message.
      return "expected a file name without control characters";
    }
  }
  // Room for the temporary's name beside it, within a file system's 255 bytes.
  if (name.size() > 200) return "expected a file name of at most 200 bytes";
  const size_t dot = name.find_last_of('.');
  // "take.wav" passes; "take" has no dot and "take." has nothing after its last one, so both are
  // refused. A name such as ".wav" never gets this far, because a leading dot is refused above.
  if (dot == std::string::npos || dot + 1 == name.size()) {
    return "expected a file name with an extension, which picks its format" + found;
  }
  return "";
}

/** Why `path` does not stay inside the patch's folder, or empty. */
std::string InputNameFault(const std::string& path) {
  if (path.empty()) return "expected a file name";
  if (path.front() == '/') {
    return "expected a file in the patch's folder, not an absolute path, found '" + path + "'";
  }
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // Compares one whole segment between slashes, not a substring: "a/../b" is refused at its
    // second segment, while "a/..b" and "take..wav" pass. When no slash is left the segment runs
    // to the end of the path, so a trailing ".." is caught too.
    if (path.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") ==
        0) {
      return "expected a file in the patch's folder or below it, found '" + path +
             "' (\"..\" leads out of it)";
    }
    if (slash == std::string::npos) return "";
    start = slash + 1;
  }
}

/** A value and its path in the document, for messages. */
struct Place {
  // A reference, not a copy, so the value must outlive the Place. Nearly all refer into the
  // document held by Read; ReadOutputs makes one for a local value and uses it only during a call.
  const JsonValue& value;
  std::string path;
};

// Serves one patch: the members gather state over a single Read, which moves the plan out at its
// end, so a second Read on the same reader would start from leftovers.
class PatchReader {
 public:
  PatchReader(const std::string& origin, PatchResources& resources)
      : m_origin(origin), m_resources(resources) {}

  PatchPlan Read(const std::string& text) {
    JsonValue document;
    try {
      document = ParseJson(text);
    } catch (const JsonSyntaxError& error) {
      // A syntax error carries its own line and column, and is rewritten here as the same kind of
      // UsageError, in the same FILE:LINE:COLUMN form, as the errors found later in the parsed
      // document.
      throw UsageError(m_origin + ":" + std::to_string(error.Line()) + ":" +
                       std::to_string(error.Column()) + ": " + error.what());
    }
    const Place top{document, "the patch"};
    Require(top, Kind::kObject);
    // "about" is accepted here but not read by any step, so a patch can carry free text of any
    // JSON kind under it.
    AllowOnly(top, {"about", "rate", "block", "length", "instances", "cables", "changes", "outputs",
                    "plot"});
    m_plan.origin = m_origin;
    // The order of these calls matters. ReadInstances loads the input files, from which ReadShape
    // takes the default rate and length; CreateSignals needs both. ReadCables refuses inputs that
    // already have a source, and ReadChanges refuses cabled pins and times past the length.
    // Schedule needs all the readings complete, and OrderInstances needs the finished list of
    // cables.
    ReadInstances(top);
    ReadShape(top);
    CreateSignals();
    ReadCables(top);
    ReadChanges(top);
    ReadOutputs(top);
    Schedule();
    OrderInstances(m_plan);
    return std::move(m_plan);
  }

 private:
  /** An instance as read, before its pins are scheduled. */
  struct Reading {
    // The maps here are keyed by pin index, not by the text the patch used. A file input gets its
    // source at once; a level or built-in signal waits in signal_texts until CreateSignals adds
    // its source here.
    std::map<int, std::shared_ptr<SignalSource>> sources;
    std::map<int, std::string> signal_texts;   // inputs given as built-in signals
    std::map<int, std::string> signal_places;  // where each was given
    std::map<int, int32_t> settings;
    std::vector<PinChange> changes;
    std::set<int> cabled;
  };

  /** The message for a claim of `bytes` by `what` that the patch cannot make. */
  std::string ClaimFault(uint64_t bytes, const std::string& what) const {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // The request is rounded up and the earlier claims down to whole MiB: a request of 1.5 MiB
    // reads as 2, while 1.5 MiB claimed before reads as 1. The exact byte counts are compared by
    // the callers, so the rounding affects only the message.
    return what + " would take " + std::to_string((bytes + kMiB - 1) / kMiB) + " MiB, with " +
           std::to_string(m_claimed_bytes / kMiB) + " MiB claimed before; a patch may claim " +
           std::to_string(kMostClaimedBytes / kMiB) + " MiB";
  }

  std::string Where(const JsonValue& value) const {
    return m_origin + ":" + std::to_string(value.line) + ":" + std::to_string(value.column);
  }

  // Being noreturn, it lets TextOf and PinOf end in a call to it without returning a value after
  // it.
  [[noreturn]] void Fail(const Place& place, const std::string& message) const {
    throw UsageError(Where(place.value) + ": " + place.path + ": " + message);
  }

  /** Runs `step`, giving its UsageError the place it is about. */
  template <typename Step>
  auto At(const Place& place, Step step) const -> decltype(step()) {
    try {
      return step();
    } catch (const UsageError& error) {
      Fail(place, error.what());
    }
  }

  void Require(const Place& place, Kind kind) const {
    if (place.value.kind != kind) {
      Fail(place, std::string("expected ") + JsonValue::KindName(kind) + ", found " +
                      JsonValue::KindName(place.value.kind));
    }
  }

  void AllowOnly(const Place& place, const std::vector<std::string>& names) const {
    for (const auto& member : place.value.members) {
      bool known = false;
      for (const std::string& name : names) known = known || name == member.first;
      if (known) continue;
      std::string list;
      for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
      // Stops at the first unknown member in file order and points at that member's value, not at
      // the enclosing object, with a path such as "instances.osc.gain".
      Fail({member.second, place.path + "." + member.first},
           "unknown item \"" + member.first + "\" (expected " + list + ")");
    }
  }

  /** A number or a string, as the text the pin parsers take. */
  std::string TextOf(const Place& place) const {
    if (place.value.kind == Kind::kNumber || place.value.kind == Kind::kString ||
        place.value.kind == Kind::kBool) {
      // Gives the text kept with the JSON value, so 0.6 and "0.6" take the same way through the
      // pin parsers. Booleans are let through as well, although the message below names only
      // numbers and strings.
      return place.value.text;
    }
    Fail(place, std::string("expected a number or a string, found ") +
                    JsonValue::KindName(place.value.kind));
  }

  std::string StringOf(const Place& place) const {
    Require(place, Kind::kString);
    return place.value.text;
  }

  void ReadInstances(const Place& top) {
    const JsonValue* instances = top.value.Find("instances");
    if (instances == nullptr)
      Fail(top, "expected \"instances\", an object naming each module instance");
    const Place all{*instances, "instances"};
    Require(all, Kind::kObject);
    if (instances->members.empty()) Fail(all, "expected at least one instance");
    for (const auto& [name, body] : instances->members) {
      const Place place{body, "instances." + name};
      // Checked before the module is looked up, so a patch with exactly kMostInstances instances
      // passes and the next one fails without its module being described.
      if (m_plan.instances.size() == kMostInstances) {
        Fail(place, "a patch holds at most " + std::to_string(kMostInstances) + " instances");
      }
      // PinOf splits INSTANCE.PIN at the first dot, so an instance name with a dot in it could
      // never be addressed.
      if (name.empty() || name.find('.') != std::string::npos) {
        Fail(place,
             "an instance name must be non-empty and without '.' (pins are named "
             "INSTANCE.PIN)");
      }
      Require(place, Kind::kObject);
      AllowOnly(place, {"module", "inputs", "settings"});
      const JsonValue* module = body.Find("module");
      if (module == nullptr) Fail(place, "expected \"module\", the module library's name");
      const Place module_place{*module, place.path + ".module"};
      PatchInstance instance;
      instance.name = name;
      instance.module = StringOf(module_place);
      const std::string fault = ModuleNameFault(instance.module);
      if (!fault.empty()) Fail(module_place, fault);
      instance.description = At(module_place, [&] {
        return m_resources.DescribeModule(instance.module, &instance.library);
      });
      // Both lists grow together, so m_readings[i] belongs to m_plan.instances[i] everywhere
      // below. The instance has to be in place before ReadInputFiles, which looks up both by index
      // and holds references into them.
      m_plan.instances.push_back(std::move(instance));
      m_readings.emplace_back();
      ReadInputFiles(place, m_plan.instances.size() - 1);
    }
    // Settings are read in a second pass, after every instance's inputs. Each member above either
    // added exactly one instance or threw, so members[i] and instances[i] are the same instance
    // here.
    for (size_t i = 0; i < m_plan.instances.size(); ++i) {
      ReadSettings(Place{instances->members[i].second, "instances." + m_plan.instances[i].name}, i);
    }
  }

  /** Audio inputs from files are read first: the first file sets the
   *  default rate and the longest the default length. Levels and built-in
   *  signals wait for the rate. */
  void ReadInputFiles(const Place& place, size_t index) {
    const JsonValue* inputs = place.value.Find("inputs");
    if (inputs == nullptr) return;
    const Place all{*inputs, place.path + ".inputs"};
    Require(all, Kind::kObject);
    const ModuleDescription& module = m_plan.instances[index].description;
    Reading& reading = m_readings[index];
    for (const auto& member : inputs->members) {
      const std::string& pin_text = member.first;
      const JsonValue& source = member.second;
      const Place input{source, all.path + "." + pin_text};
      const PinDescription& pin =
          At(input, [&]() -> const PinDescription& { return FindPin(module, pin_text); });
      if (!pin.IsAudioInput()) {
        Fail(input, "pin " + Quoted(pin.name) + " is not an audio input" +
                        (pin.TakesUpdates() ? "; give it a value in \"settings\"" : ""));
      }
      // Looks up the resolved pin's index rather than the key, so two keys that lead to the same
      // pin are caught even if they are spelled differently. Both maps are needed, as a level or
      // signal given earlier is still only a text at this point.
      if (reading.sources.count(pin.index) != 0 || reading.signal_texts.count(pin.index) != 0) {
        Fail(input, "pin " + Quoted(pin.name) + " is given two sources");
      }
      if (source.kind == Kind::kObject) {
        AllowOnly(input, {"file", "channel"});
        const JsonValue* file = source.Find("file");
        if (file == nullptr) Fail(input, "expected \"file\", the audio file's name");
        const Place file_place{*file, input.path + ".file"};
        const std::string path = StringOf(file_place);
        const std::string fault = InputNameFault(path);
        if (!fault.empty()) Fail(file_place, fault);
        int channel = 1;
        if (const JsonValue* given = source.Find("channel")) {
          const Place channel_place{*given, input.path + ".channel"};
          Require(channel_place, Kind::kNumber);
          const std::optional<long long> number = ParseInteger(given->text);
          if (!number || *number < 1 || *number > 1024) {
            Fail(channel_place, "expected a channel number from 1");
          }
          channel = static_cast<int>(*number);
        }
        // What is left of the patch's allowance, in frames of four bytes: 1 MiB left allows 262144
        // frames. The subtraction cannot wrap, because m_claimed_bytes grows only after a check
        // against this same remainder.
        const uint64_t most_frames = (kMostClaimedBytes - m_claimed_bytes) / sizeof(float);
        AudioClip clip = At(file_place, [&] {
          try {
            return m_resources.ReadAudio(path, channel, most_frames);
          } catch (const std::bad_alloc&) {
            // Becomes a UsageError inside the step so that the surrounding At adds the place of
            // the "file" item; a bare bad_alloc would pass through At without naming the file.
            throw UsageError("out of memory reading '" + path + "'");
          }
        });
        // ReadAudio was told the limit, but the count is checked again here, so the allowance
        // holds whichever PatchResources delivered the clip.
        if (clip.samples.size() > most_frames) {
          Fail(file_place, ClaimFault(clip.samples.size() * sizeof(float), "its audio"));
        }
        // The size is taken here and for m_longest_file below before the samples are moved into
        // the SampleSignal, which would leave the clip's vector without them.
        m_claimed_bytes += clip.samples.size() * sizeof(float);
        if (m_first_file_rate == 0.0) m_first_file_rate = clip.sample_rate;
        m_longest_file = std::max<uint64_t>(m_longest_file, clip.samples.size());
        m_files.push_back(
            {path, clip.sample_rate, Place{*file, input.path + ".file"}.path, Where(*file)});
        std::string description = "'" + path + "'";
        if (channel > 1) description += " channel " + std::to_string(channel);
        reading.sources[pin.index] =
            std::make_shared<SampleSignal>(std::move(clip.samples), description);
      } else {
        reading.signal_texts[pin.index] = TextOf(input);
        reading.signal_places[pin.index] = Where(source) + ": " + input.path;
      }
    }
  }

  void ReadSettings(const Place& place, size_t index) {
    const JsonValue* settings = place.value.Find("settings");
    if (settings == nullptr) return;
    const Place all{*settings, place.path + ".settings"};
    Require(all, Kind::kObject);
    const ModuleDescription& module = m_plan.instances[index].description;
    for (const auto& member : settings->members) {
      const std::string& pin_text = member.first;
      const JsonValue& value = member.second;
      const Place setting{value, all.path + "." + pin_text};
      const PinDescription& pin =
          At(setting, [&]() -> const PinDescription& { return FindPin(module, pin_text); });
      if (pin.IsAudioInput()) {
        Fail(setting,
             "pin " + Quoted(pin.name) + " is an audio input; give it a signal in \"inputs\"");
      }
      if (pin.IsOutput()) Fail(setting, "pin " + Quoted(pin.name) + " is an output");
      const std::string text = TextOf(setting);
      // If two keys lead to the same pin, the later one in the file replaces the earlier, unlike
      // inputs, where a second source is refused.
      m_readings[index].settings[pin.index] =
          At(setting, [&] { return PinUpdateValue(pin, text); });
    }
  }

  void ReadShape(const Place& top) {
    m_plan.sample_rate = m_first_file_rate > 0.0 ? m_first_file_rate : kDefaultRate;
    if (const JsonValue* rate = top.value.Find("rate")) {
      const Place place{*rate, "rate"};
      Require(place, Kind::kNumber);
      if (!std::isfinite(rate->number) || rate->number <= 0.0 || rate->number > 1.0e8) {
        Fail(place, "expected a sample rate in Hz above 0");
      }
      m_plan.sample_rate = rate->number;
    }
    // Runs after "rate" has replaced the default, and compares exactly: no file is resampled. With
    // files at 44100 and 48000 Hz and no "rate", the patch takes 44100 from the first and the
    // second is refused, at its own place in the patch.
    for (const File& file : m_files) {
      if (file.sample_rate != m_plan.sample_rate) {
        char text[96];
        std::snprintf(text, sizeof text, "the file is at %g Hz but the patch runs at %g Hz",
                      file.sample_rate, m_plan.sample_rate);
        throw UsageError(file.where + ": " + file.path + ": " + text);
      }
    }
    if (const JsonValue* block = top.value.Find("block")) {
      const Place place{*block, "block"};
      Require(place, Kind::kNumber);
      const std::optional<long long> frames = ParseInteger(block->text);
      if (!frames || *frames < 1) Fail(place, "expected a block size in frames, at least 1");
      // Compared while still a long long, so the narrowing to int below cannot change the number.
      if (*frames > kLargestBlock) {
        Fail(place, "a block of " + block->text + " frames is more than the " +
                        std::to_string(kLargestBlock) + " a patch may take");
      }
      m_plan.block = static_cast<int>(*frames);
    }
    // Each audio pin of each instance has a block of the engine's and one of
    // the instance's own.
    uint64_t audio_pins = 0;
    for (const PatchInstance& instance : m_plan.instances) {
      for (const PinDescription& pin : instance.description.pins)
        audio_pins += pin.IsAudio() ? 1 : 0;
    }
    // Four audio pins at a block of 512 claim 4 * 2 * 512 * 4 = 16384 bytes. The check below
    // subtracts from the limit instead of adding to the claim, so no sum can overflow.
    const uint64_t buffers = audio_pins * 2 * static_cast<uint64_t>(m_plan.block) * sizeof(float);
    if (buffers > kMostClaimedBytes - m_claimed_bytes) {
      const JsonValue* block = top.value.Find("block");
      // The fault is placed at "block" when the patch gives one, otherwise at the patch as a
      // whole, since the default size has no position in the file.
      Fail(block != nullptr ? Place{*block, "block"} : top,
           ClaimFault(buffers, "the buffers of " + std::to_string(audio_pins) +
                                   " audio pins at this block size"));
    }
    m_claimed_bytes += buffers;
    // Without a file, or when the files hold no frames, the default is one second: 44100 frames at
    // 44100 Hz. A "length" below replaces either default, and may be shorter or longer than the
    // files.
    m_plan.length = m_longest_file > 0 ? m_longest_file
                                       : static_cast<uint64_t>(std::llround(m_plan.sample_rate));
    if (const JsonValue* length = top.value.Find("length")) {
      const Place place{*length, "length"};
      const std::optional<uint64_t> frames = ParseTime(TextOf(place), m_plan.sample_rate);
      if (!frames || *frames == 0) {
        Fail(place,
             "expected a length above 0 in frames, or seconds as a string with 's' "
             "(\"2.5s\")");
      }
      if (*frames >= kLongestRender) Fail(place, "the length is too long");
      m_plan.length = *frames;
    }
  }

  /** Levels and built-in signals, which need the rate and length. */
  void CreateSignals() {
    for (size_t i = 0; i < m_readings.size(); ++i) {
      Reading& reading = m_readings[i];
      for (const auto& [pin_index, text] : reading.signal_texts) {
        const std::string& where = reading.signal_places[pin_index];
        float level;
        // A level is tried first, then a built-in signal. Parse has three outcomes: a signal, a
        // UsageError, which gets the input's place added here, or null when the text is not a
        // signal at all. The place was saved as text because the JSON value is no longer at hand.
        if (ParseSignalLevel(text, &level)) {
          reading.sources[pin_index] = std::make_shared<ConstantSignal>(level);
          continue;
        }
        std::unique_ptr<GeneratedSignal> signal;
        try {
          signal = GeneratedSignal::Parse(text, m_plan.sample_rate, m_plan.length);
        } catch (const UsageError& error) {
          throw UsageError(where + ": " + error.what());
        }
        if (signal == nullptr) {
          throw UsageError(
              where + ": '" + text +
              "' is neither a level (0.6, or volts as 6V) nor a built-in signal (sine:FREQ[:AMP], "
              "square:FREQ[:AMP], sweep:FROM:TO[:AMP], noise[:AMP], silence); a "
              "file is given as {\"file\": NAME}");
        }
        reading.sources[pin_index] = std::move(signal);
      }
    }
  }

  /** "INSTANCE.PIN" to the instance and the pin. */
  std::pair<int, const PinDescription*> PinOf(const Place& place) const {
    const std::string text = StringOf(place);
    // Only the first dot separates, so "osc.Out.L" means pin "Out.L" of instance "osc".
    const size_t dot = text.find('.');
    if (dot == std::string::npos) Fail(place, "expected INSTANCE.PIN, found '" + text + "'");
    const std::string instance_name = text.substr(0, dot);
    for (size_t i = 0; i < m_plan.instances.size(); ++i) {
      if (m_plan.instances[i].name != instance_name) continue;
      // The explicit reference return type is essential: with a deduced one the step would return
      // a copy, and the pointer handed out below would dangle. The pointer stays good because no
      // instance is added after ReadInstances.
      const PinDescription& pin = At(place, [&]() -> const PinDescription& {
        return FindPin(m_plan.instances[i].description, text.substr(dot + 1));
      });
      return {static_cast<int>(i), &pin};
    }
    std::string names;
    for (const PatchInstance& instance : m_plan.instances) {
      names += (names.empty() ? "'" : ", '") + instance.name + "'";
    }
    Fail(place, "unknown instance '" + instance_name + "' (instances: " + names + ")");
  }

  static std::string PinKind(const PinDescription& pin) {
    return std::string(DatatypeName(pin.datatype)) + " " +
           (pin.IsOutput()                 ? "output"
            : pin.direction == kPinSetting ? "setting"
                                           : "input");
  }

  void ReadCables(const Place& top) {
    const JsonValue* cables = top.value.Find("cables");
    if (cables == nullptr) return;
    const Place all{*cables, "cables"};
    Require(all, Kind::kArray);
    for (size_t i = 0; i < cables->items.size(); ++i) {
      const Place place{cables->items[i], "cables[" + std::to_string(i) + "]"};
      Require(place, Kind::kObject);
      AllowOnly(place, {"from", "to"});
      const JsonValue* from = place.value.Find("from");
      const JsonValue* to = place.value.Find("to");
      if (from == nullptr || to == nullptr) {
        Fail(place,
             "expected \"from\" (INSTANCE.PIN of an audio output) and \"to\" "
             "(INSTANCE.PIN of an audio input)");
      }
      const Place from_place{*from, place.path + ".from"};
      const Place to_place{*to, place.path + ".to"};
      const auto [from_instance, from_pin] = PinOf(from_place);
      const auto [to_instance, to_pin] = PinOf(to_place);
      if (!from_pin->IsOutput()) {
        Fail(from_place, "pin " + Quoted(from_pin->name) + " is an " + PinKind(*from_pin) +
                             "; a cable starts at an audio output");
      }
      if (!from_pin->IsAudio()) {
        Fail(from_place, "pin " + Quoted(from_pin->name) + " is an " + PinKind(*from_pin) +
                             "; a cable carries audio, from an audio output");
      }
      if (to_pin->IsOutput()) {
        Fail(to_place, "pin " + Quoted(to_pin->name) + " is an " + PinKind(*to_pin) +
                           "; a cable ends at an audio input");
      }
      if (!to_pin->IsAudio()) {
        Fail(to_place, "pin " + Quoted(to_pin->name) + " is an " + PinKind(*to_pin) +
                           "; a cable carries audio, to an audio input (set this pin in "
                           "\"settings\" or \"changes\")");
      }
      // The checks below concern only the receiving end: an input takes one cable and no other
      // source, while one output may feed any number of inputs. A cable back to its own instance
      // is accepted too, and OrderInstances then marks it delayed.
      Reading& target = m_readings[static_cast<size_t>(to_instance)];
      if (target.cabled.count(to_pin->index) != 0) {
        Fail(to_place, "pin " + Quoted(to_pin->name) + " already has a cable; an input takes one");
      }
      if (target.sources.count(to_pin->index) != 0 ||
          target.signal_texts.count(to_pin->index) != 0) {
        Fail(to_place, "pin " + Quoted(to_pin->name) +
                           " is also fed in \"inputs\"; an input "
                           "takes a cable or a source, not both");
      }
      target.cabled.insert(to_pin->index);
      m_plan.cables.push_back({from_instance, from_pin->index, to_instance, to_pin->index, false});
    }
  }

  void ReadChanges(const Place& top) {
    const JsonValue* changes = top.value.Find("changes");
    if (changes == nullptr) return;
    const Place all{*changes, "changes"};
    Require(all, Kind::kArray);
    for (size_t i = 0; i < changes->items.size(); ++i) {
      const Place place{changes->items[i], "changes[" + std::to_string(i) + "]"};
      Require(place, Kind::kObject);
      AllowOnly(place, {"at", "pin", "value"});
      const JsonValue* at = place.value.Find("at");
      const JsonValue* pin_value = place.value.Find("pin");
      const JsonValue* value = place.value.Find("value");
      if (at == nullptr || pin_value == nullptr || value == nullptr) {
        Fail(place,
             "expected \"at\" (frames, or seconds as \"0.5s\"), \"pin\" (INSTANCE.PIN) "
             "and \"value\"");
      }
      const Place at_place{*at, place.path + ".at"};
      const std::optional<uint64_t> time = ParseTime(TextOf(at_place), m_plan.sample_rate);
      if (!time) Fail(at_place, "expected a time in frames, or seconds as a string with 's'");
      // Times count from 0, so the last one allowed is length - 1: in a patch of 48000 frames at
      // 48000 Hz, 47999 is taken and "1s" is refused.
      if (*time >= m_plan.length) {
        Fail(at_place, "time " + std::to_string(*time) + " is past the end of the patch (" +
                           std::to_string(m_plan.length) + " frames)");
      }
      const Place pin_place{*pin_value, place.path + ".pin"};
      const auto found = PinOf(pin_place);
      const int instance = found.first;
      const PinDescription* pin = found.second;
      if (!pin->TakesUpdates()) {
        Fail(pin_place, "pin " + Quoted(pin->name) + " is an output; only inputs change");
      }
      Reading& reading = m_readings[static_cast<size_t>(instance)];
      if (reading.cabled.count(pin->index) != 0) {
        Fail(pin_place, "pin " + Quoted(pin->name) + " is fed by a cable");
      }
      const Place value_place{*value, place.path + ".value"};
      const std::string text = TextOf(value_place);
      if (pin->IsAudioInput()) {
        // A change carries both a level and a pin value, and only the one that fits the pin is
        // filled: the level for an audio input, the value for other pins. Changes are added in
        // file order and are not sorted by time here.
        reading.changes.push_back(
            {*time, pin->index, At(value_place, [&] { return AudioLevel(*pin, text); }), 0});
      } else {
        reading.changes.push_back(
            {*time, pin->index, 0.0f, At(value_place, [&] { return PinUpdateValue(*pin, text); })});
      }
    }
  }

  void ReadOutputs(const Place& top) {
    if (const JsonValue* outputs = top.value.Find("outputs")) {
      const Place all{*outputs, "outputs"};
      Require(all, Kind::kObject);
      for (const auto& [pin_text, file] : outputs->members) {
        const Place place{file, "outputs." + pin_text};
        // The pin is named by the member's key, which has no JSON value of its own. This
        // stand-alone string, with the position of the file name beside it, lets PinOf read the
        // key and report its faults at that spot.
        const JsonValue name{Kind::kString, false, 0.0, pin_text, {}, {}, file.line, file.column};
        const auto [instance, pin] = PinOf({name, place.path});
        if (!pin->IsAudioOutput()) {
          Fail(place, "pin " + Quoted(pin->name) + " is an " + PinKind(*pin) +
                          "; only audio outputs are written to files");
        }
        const std::string path = StringOf(place);
        const std::string fault = OutputNameFault(path);
        if (!fault.empty()) Fail(place, fault);
        m_plan.outputs.push_back({instance, pin->index, path, Where(file) + ": " + place.path});
      }
    }
    if (const JsonValue* plot = top.value.Find("plot")) {
      const Place place{*plot, "plot"};
      m_plan.plot_path = StringOf(place);
      // An empty name is a fault here, so an empty plot_path in the finished plan can only mean
      // that the patch asked for no plot.
      const std::string fault = OutputNameFault(m_plan.plot_path);
      if (!fault.empty()) Fail(place, fault);
      m_plan.plot_where = Where(*plot) + ": plot";
    }
  }

  void Schedule() {
    for (size_t i = 0; i < m_plan.instances.size(); ++i) {
      Reading& reading = m_readings[i];
      m_plan.instances[i].schedule =
          SchedulePins(m_plan.instances[i].description, reading.sources, reading.settings,
                       reading.changes, reading.cabled);
    }
  }

  // Kept for each input file because the patch's rate is settled only after all of them are read;
  // ReadShape then needs each one's rate and place to report a mismatch.
  struct File {
    std::string name;
    double sample_rate;
    std::string path;   // in the document
    std::string where;  // FILE:LINE:COLUMN
  };

  // Refers to the caller's string, which must outlive the reader.
  const std::string& m_origin;
  PatchResources& m_resources;
  PatchPlan m_plan;
  std::vector<Reading> m_readings;  // by instance
  std::vector<File> m_files;        // every input file, in file order
  double m_first_file_rate = 0.0;   // 0 while no input is a file
  // Never above kMostClaimedBytes: both places that add to it first check the amount against what
  // is left.
  uint64_t m_claimed_bytes = 0;     // of input audio and pin buffers, so far
  uint64_t m_longest_file = 0;
};

}  // namespace

PatchPlan ReadPatch(const std::string& text, const std::string& origin, PatchResources& resources) {
  return PatchReader(origin, resources).Read(text);
}

}  // namespace ovtool
