// Checks of what a module says about itself and of its lifecycle.
#include <cmath>
#include <cstring>

#include "ModuleLoading.h"
#include "TextParsing.h"
#include "ValidationChecks.h"
#include "ValidationHarness.h"

namespace ovtool {

namespace {

/** "" when `text` is printable UTF-8 (line breaks allowed where `multiline`). */
std::string TextFault(const std::string& text, bool multiline) {
  // The index stays on a sequence's lead byte while the bytes after it are checked, then jumps
  // past them. For C3 A9 the lead asks for one more byte, A9 & 0xC0 is 0x80, and i ends on A9,
  // from where the loop steps on. An empty text has no fault, so callers that need content must
  // test for that themselves.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' && multiline) continue;
    // Tabs and carriage returns are refused here even in multiline text, because the line feed is
    // the one control character the test above lets by.
    if (byte < 0x20 || byte == 0x7F)
      return "holds the control character " + std::to_string(byte) + " at " + std::to_string(i);
    if (byte < 0x80) continue;
    const int continuation = byte >= 0xF0 && byte < 0xF8 ? 3
                             : byte >= 0xE0              ? 2
                             : byte >= 0xC2              ? 1
                                                         : -1;
    // Bytes from 0xF8 up came out of the choice above with a count of 2, so they need their own
    // test; 0x80 to 0xC1 gave -1.
    if (continuation < 0 || byte >= 0xF8) return "is not valid UTF-8 at byte " + std::to_string(i);
    for (int k = 1; k <= continuation; ++k) {
      // The length is tested first, so a sequence cut off by the end of the text becomes a fault
      // instead of a read beyond it. Since i has not moved yet, the message names the lead byte.
      if (i + static_cast<size_t>(k) >= text.size() ||
          (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) {
        return "is not valid UTF-8 at byte " + std::to_string(i);
      }
    }
    i += static_cast<size_t>(continuation);
  }
  return "";
}

// Stops at the first fault, in the order name, id, about. A text that was never written and one
// written empty get different messages.
CheckOutcome DescribesItself(const ValidationContext& context, CheckProgress&) {
  const ModuleDescription& module = context.module;
  if (!module.described)
    return {false, "GetModuleProperties answered 0: the module does not describe itself"};
  // Refers to strings owned by the module description, so an entry must not outlive it.
  struct Text {
    const char* field;
    bool present;
    const std::string& value;
    bool multiline;
  };
  const Text texts[] = {{"name", module.has_name, module.name, false},
                        {"id", module.has_id, module.id, false},
                        {"about", module.has_about, module.about, true}};
  for (const Text& text : texts) {
    if (!text.present) return {false, std::string("the module wrote no ") + text.field};
    if (text.value.empty()) return {false, std::string("the ") + text.field + " is empty"};
    const std::string fault = TextFault(text.value, text.multiline);
    if (!fault.empty()) return {false, std::string("the ") + text.field + " " + fault};
  }
  return {true, Quoted(module.name) + ", id " + Quoted(module.id)};
}

// Probes indexes outside the table first, then walks the described pins and returns the first
// fault found. The instance is created but never opened here, so a module has to give its pin
// variables before any Open.
CheckOutcome PinTable(const ValidationContext& context, CheckProgress&) {
  const ModuleDescription& module = context.module;
  if (module.pins.empty()) return {false, "the module declares no pin"};
  // Indexes past the last pin and negative ones answer 0 and write nothing.
  std::unique_ptr<ovhost::HostedModule> instance = CreateInstance(context.library);
  const int count = static_cast<int>(module.pins.size());
  std::vector<int> beyond = {-1, -2, -1000, count, count + 1, count + 2, count + 7, count + 100};
  for (const int index : beyond) {
    // Filling the record with 0xA5 makes even a write of zeros show. The copy is made with memcpy
    // so that padding bytes agree too, which the memcmp over the whole record relies on.
    PinProperties record;
    std::memset(&record, 0xA5, sizeof record);
    PinProperties marked;
    std::memcpy(&marked, &record, sizeof record);
    if (instance->GetPinProperties(index, &record)) {
      return {false, "GetPinProperties answered 1 for index " + std::to_string(index) +
                         ", past the " + std::to_string(count) +
                         " pins numbered from 0 (pins must be numbered without gaps)"};
    }
    if (std::memcmp(&record, &marked, sizeof record) != 0) {
      return {false, "GetPinProperties wrote into the record for index " + std::to_string(index) +
                         ", which names no pin"};
    }
  }
  int outputs = 0;
  for (const PinDescription& pin : module.pins) {
    const std::string which =
        "pin " + std::to_string(pin.index) + (pin.has_name ? " " + Quoted(pin.name) : "");
    if (!pin.has_name) return {false, which + " has no name"};
    if (Trimmed(pin.name).empty()) return {false, which + " has an empty name"};
    const std::string fault = TextFault(pin.name, false);
    if (!fault.empty()) return {false, which + ": its name " + fault};
    if (pin.direction != kPinIn && pin.direction != kPinOut && pin.direction != kPinSetting) {
      return {false, which + " has the unknown direction " + std::to_string(pin.direction)};
    }
    // The test rests on the exact word DatatypeName gives for a type it does not know; changing
    // that word there would silently disable this check.
    if (std::string(DatatypeName(pin.datatype)) == "unknown") {
      return {false, which + " has the unknown datatype " + std::to_string(pin.datatype)};
    }
    if (pin.datatype != kPinHostManaged &&
        instance->Pins()[static_cast<size_t>(pin.index)].variable == nullptr) {
      return {false, which + " gives no variable"};
    }
    if (pin.IsOutput()) ++outputs;
    if (pin.datatype == kPinEnum) {
      if (!pin.has_items || pin.items.empty())
        return {false, which + " is an enum pin without an item list"};
      for (size_t i = 0; i < pin.items.size(); ++i) {
        if (pin.items[i].empty())
          return {false, which + ": item " + std::to_string(i) + " of " + Quoted(pin.items_text) +
                             " is empty"};
        if (pin.items[i] != Trimmed(pin.items[i])) {
          return {false, which + ": item " + Quoted(pin.items[i]) + " of " +
                             Quoted(pin.items_text) + " has added spaces"};
        }
        const std::string item_fault = TextFault(pin.items[i], false);
        if (!item_fault.empty())
          return {false, which + ": item " + std::to_string(i) + " " + item_fault};
      }
    }
    if (pin.has_default) {
      // Infinity and NaN are refused even if they parse, so the comparisons below work on an
      // ordinary number.
      const std::optional<double> value = ParseDouble(Trimmed(pin.default_text));
      if (!value || !std::isfinite(*value))
        return {false,
                which + " has the default " + Quoted(pin.default_text) + ", not a decimal number"};
      // With 3 items the defaults 0, 1 and 2 pass, while 3 and -1 fail. The default must parse as
      // an integer here as well as a number above.
      if (pin.datatype == kPinEnum) {
        const std::optional<long long> item = ParseInteger(Trimmed(pin.default_text));
        if (!item || *item < 0 || *item >= static_cast<long long>(pin.items.size())) {
          return {false, which + " has the default " + Quoted(pin.default_text) +
                             ", not an index into its " + std::to_string(pin.items.size()) +
                             " items"};
        }
      }
      // Compared by value and not by spelling, so 1 and 1.0 count as the same default.
      if (pin.datatype == kPinBool && *value != 0.0 && *value != 1.0) {
        return {false, which + " is a bool pin with the default " + Quoted(pin.default_text)};
      }
    }
  }
  if (outputs == 0) return {false, "the module declares no output pin"};
  return {true, std::to_string(count) + " pins"};
}

// The one result returned is a pass, and what Block reports is dropped. A module can therefore
// spoil this check only by crashing, throwing or hanging; the progress notes mark how far it got.
CheckOutcome OpenCloseCycles(const ValidationContext& context, CheckProgress& progress) {
  const Stimulus stimulus(context.seed, Stimulus::Kind::kMusical);
  progress.Note("closing instances never opened");
  for (int cycle = 0; cycle < 20; ++cycle) CreateInstance(context.library)->Close();
  progress.Note("opening and closing without processing");
  for (int cycle = 0; cycle < 20; ++cycle) {
    std::unique_ptr<ovhost::HostedModule> instance = CreateInstance(context.library);
    instance->Open();
    instance->Close();
  }
  // No Close is written here because the session's destructor closes the instance at the end of
  // each cycle. With the two loops above this makes 20 + 20 + 10 = 50 instances.
  for (int cycle = 0; cycle < 10; ++cycle) {
    progress.Note("open, process and close, cycle " + std::to_string(cycle + 1));
    ValidationSession session(context.library, context.module, SessionSettings());
    session.Open(nullptr);
    // What the blocks hold is the buffer checks' concern; here the module
    // only has to live through its lifecycle.
    for (int block = 0; block < 4; ++block) session.Block(0, 512, stimulus, false);
  }
  return {true, "50 instances created and closed"};
}

CheckOutcome RateAndBlockChanges(const ValidationContext& context, CheckProgress& progress) {
  const Stimulus stimulus(context.seed, Stimulus::Kind::kMusical);
  // The session's buffers get their size once, at construction, so they must have room for the
  // largest block in the steps below, 4096 frames.
  SessionSettings settings;
  settings.sample_rate = 44100.0;
  settings.largest_block = 4096;
  ValidationSession session(context.library, context.module, settings);
  session.Open(nullptr);
  struct Step {
    double rate;
    int block;
  };
  const Step steps[] = {{44100.0, 512}, {96000.0, 64},    {8000.0, 4096},
                        {48000.0, 1},   {192000.0, 1024}, {44100.0, 17}};
  for (const Step& step : steps) {
    char stage[64];
    std::snprintf(stage, sizeof stage, "rate %g, block size %d", step.rate, step.block);
    progress.Note(stage);
    // Without re-opening: the module only stores the new values.
    session.Instance().SetSampleRate(static_cast<float>(step.rate));
    session.Instance().SetBlockSize(step.block);
    // At least 4 blocks, and about 2048 frames when blocks are small: size 1 gives 2048 blocks, 17
    // gives 120, 64 gives 32, and 4096 gives 4 because the division yields 0. The session's clock
    // runs on across steps.
    const int blocks = std::max(4, 2048 / step.block);
    for (int block = 0; block < blocks; ++block) {
      const std::string fault = session.Block(0, step.block, stimulus, true);
      if (!fault.empty()) return {false, std::string("after changing to ") + stage + ": " + fault};
    }
  }
  return {true, "6 changes of rate and block size while open"};
}

// Cycles run 0, 1 or 2 blocks before the close, so the clock stands at 0, 512 or 1024. With 0
// blocks the updates of time 0 that Open scheduled stay in the session and never reach the module.
CheckOutcome CloseWithEventsQueued(const ValidationContext& context, CheckProgress& progress) {
  std::mt19937_64 rng(context.seed);
  const Stimulus stimulus(context.seed, Stimulus::Kind::kMusical);
  const std::vector<const PinDescription*> pins = ChangeablePins(context.module);
  for (int cycle = 0; cycle < 10; ++cycle) {
    progress.Note("cycle " + std::to_string(cycle + 1));
    ValidationSession session(context.library, context.module, SessionSettings());
    session.Open(&rng);
    const int blocks = cycle % 3;
    for (int block = 0; block < blocks; ++block) session.Block(0, 512, stimulus, false);
    // Events the module will never reach: due after the last block.
    for (int event = 0; event < 40 && !pins.empty(); ++event) {
      const PinDescription& pin = *pins[rng() % pins.size()];
      // The clock is the next frame to render, so adding 1 to 100000 puts each event beyond
      // everything processed. They go straight to the instance, in no time order, because Schedule
      // would hold them back until a block that never comes.
      const ScheduledUpdate update = RandomUpdate(pin, session.Clock() + 1 + rng() % 100000, rng);
      session.Instance().UpdatePin(static_cast<uint32_t>(update.time), update.pin, update.status,
                                   update.value);
    }
    if (session.Instance().QueueEmpty() && !pins.empty()) {
      return {false, "QueueEmpty answered 1 with 40 events queued for later"};
    }
    // Closed explicitly while the events are still waiting; the session's destructor then finds
    // the instance closed and leaves it alone.
    session.Instance().Close();
  }
  return {true, "10 instances closed with 40 events queued"};
}

}  // namespace

// The fields are name, function, randomised and timeout in seconds. The first two checks make no
// use of the seed, so their failures carry no reproduce hint. The timed flag keeps its default of
// false, so --no-timing drops none of these.
std::vector<CheckDefinition> StructureChecks() {
  return {
      {"module properties", DescribesItself, false, 30},
      {"pin table", PinTable, false, 30},
      {"open/close cycles", OpenCloseCycles, true, 120},
      {"sample-rate and block-size changes without re-opening", RateAndBlockChanges, true, 120},
      {"close with events still queued", CloseWithEventsQueued, true, 60},
  };
}

}  // namespace ovtool
