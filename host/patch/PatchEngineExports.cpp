// The patch engine as a WebAssembly module for the page (web/playground/):
// the page loads a patch's text, the engine reads it against the pin tables
// and sound files the page has fetched (the "ovhost" imports), then renders
// block by block, driving each instance through the page (ImportedPatchModule).
// One patch at a time; every export answers in plain numbers and addresses.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ImportedPatchModule.h"
#include "JsonValue.h"
#include "PatchEngine.h"
#include "PatchReading.h"
#include "UsageError.h"

extern "C" {
__attribute__((import_module("ovhost"), import_name("describe_module"))) int32_t
ovhost_describe_module(const char* module, int32_t length, char* out, int32_t capacity);
__attribute__((import_module("ovhost"), import_name("audio_frames"))) int32_t ovhost_audio_frames(
    const char* path, int32_t length, int32_t channel, double* sample_rate);
__attribute__((import_module("ovhost"), import_name("audio_copy"))) void ovhost_audio_copy(
    const char* path, int32_t length, int32_t channel, float* out);
__attribute__((import_module("ovhost"), import_name("audio_error"))) int32_t ovhost_audio_error(
    const char* path, int32_t length, char* out, int32_t capacity);
__attribute__((import_module("ovhost"), import_name("instance_create"))) int32_t
ovhost_instance_create(const char* module, int32_t length);
}

namespace ovtool {
namespace {

/** A pin table as the page sends it: {"name", "pins": [{"name", "direction",
 *  "datatype", "default", "items", "flags"}]}, texts null where the module
 *  wrote none. */
ModuleDescription DescriptionFromJson(const std::string& text) {
  const JsonValue document = ParseJson(text);
  ModuleDescription description;
  if (const JsonValue* name = document.Find("name")) {
    description.described = true;
    description.has_name = name->kind == JsonValue::Kind::kString;
    description.name = name->text;
  }
  const JsonValue* pins = document.Find("pins");
  if (pins == nullptr) return description;
  for (const JsonValue& given : pins->items) {
    PinDescription pin;
    pin.index = static_cast<int>(description.pins.size());
    auto text = [&](const char* key, bool* present) {
      const JsonValue* value = given.Find(key);
      *present = value != nullptr && value->kind == JsonValue::Kind::kString;
      return *present ? value->text : std::string();
    };
    auto number = [&](const char* key) {
      const JsonValue* value = given.Find(key);
      return value != nullptr ? static_cast<int32_t>(value->number) : 0;
    };
    pin.name = text("name", &pin.has_name);
    pin.direction = number("direction");
    pin.datatype = number("datatype");
    pin.default_text = text("default", &pin.has_default);
    pin.items_text = text("items", &pin.has_items);
    if (pin.datatype == kPinEnum) pin.items = SplitItems(pin.items_text);
    pin.flags = number("flags");
    description.pins.push_back(pin);
  }
  return description;
}

class PageResources : public PatchResources {
 public:
  ModuleDescription DescribeModule(const std::string& module, std::string* library) override {
    std::vector<char> text(1 << 16);
    const int32_t length =
        ovhost_describe_module(module.data(), static_cast<int32_t>(module.size()), text.data(),
                               static_cast<int32_t>(text.size()));
    if (length < 0) {
      throw UsageError("unknown module '" + module + "': the page has no library " + module +
                       ".wasm");
    }
    *library = module + ".wasm";
    return DescriptionFromJson(std::string(text.data(), static_cast<size_t>(length)));
  }

  AudioClip ReadAudio(const std::string& path, int channel, uint64_t most_frames) override {
    AudioClip clip;
    const int32_t frames = ovhost_audio_frames(path.data(), static_cast<int32_t>(path.size()),
                                               channel, &clip.sample_rate);
    if (frames == -1) throw UsageError("audio file '" + path + "' does not exist");
    if (frames == -3) {
      // The page fetched the file but could not read it: its reason, as the
      // command line gives libsndfile's.
      std::vector<char> reason(1024);
      const int32_t reason_length =
          ovhost_audio_error(path.data(), static_cast<int32_t>(path.size()), reason.data(),
                             static_cast<int32_t>(reason.size()));
      throw UsageError("cannot read audio file '" + path + "': " +
                       std::string(reason.data(), static_cast<size_t>(std::max(0, reason_length))));
    }
    if (frames == -2) {
      throw UsageError("audio file '" + path + "' has no channel " + std::to_string(channel));
    }
    if (frames < 0) throw UsageError("audio file '" + path + "' could not be read");
    if (static_cast<uint64_t>(frames) > most_frames) {
      throw UsageError("audio file '" + path + "' holds " + std::to_string(frames) +
                       " frames, more than the patch may claim (" + std::to_string(most_frames) +
                       " frames are left)");
    }
    clip.samples.resize(static_cast<size_t>(frames));
    ovhost_audio_copy(path.data(), static_cast<int32_t>(path.size()), channel, clip.samples.data());
    return clip;
  }
};

struct LoadedPatch {
  PatchPlan plan;
  std::vector<std::unique_ptr<ImportedPatchModule>> modules;
  std::unique_ptr<PatchEngine> engine;
};

std::unique_ptr<LoadedPatch> g_patch;  // the page's one patch
std::string g_error;                   // why the last load failed

/** The page's controls answer 1 when taken, 0 when there is nothing to
 *  change (no such pin, a cabled or live input, a frame past the end), -1
 *  when refused: the engine already holds as many changes still to come as
 *  it can (PatchEngine::kMostPendingChanges), and this one is not played.
 *  None allocates: the page calls them on its audio thread. */
int32_t Answer(ovtool::PatchEngine::LiveChange change) {
  switch (change) {
    case ovtool::PatchEngine::LiveChange::kTaken:
      return 1;
    case ovtool::PatchEngine::LiveChange::kIgnored:
      return 0;
    case ovtool::PatchEngine::LiveChange::kRefused:
      return -1;
  }
  return -1;
}

/** A frame the page stamps on a control, as the engine counts frames: one
 *  before the start (or not a number) is the start, one beyond every frame
 *  the engine counts is past the end. */
uint64_t FrameOf(double at) {
  if (!(at > 0.0)) return 0;
  if (at >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(at);
}

}  // namespace
}  // namespace ovtool

using ovtool::Answer;
using ovtool::FrameOf;
using ovtool::g_error;
using ovtool::g_patch;

extern "C" {

/** Reads the patch in `text`; 1 when it is ready to start, else 0 with the
 *  reason in ov_patch_error. */
__attribute__((export_name("ov_patch_load"))) int32_t ov_patch_load(const char* text,
                                                                    int32_t length,
                                                                    const char* origin,
                                                                    int32_t origin_length) {
  g_patch.reset();
  g_error.clear();
  try {
    auto patch = std::make_unique<ovtool::LoadedPatch>();
    ovtool::PageResources resources;
    patch->plan =
        ovtool::ReadPatch(std::string(text, static_cast<size_t>(length)),
                          std::string(origin, static_cast<size_t>(origin_length)), resources);
    std::vector<ovtool::PatchModule*> modules;
    for (const ovtool::PatchInstance& instance : patch->plan.instances) {
      const int32_t id = ovhost_instance_create(instance.module.data(),
                                                static_cast<int32_t>(instance.module.size()));
      patch->modules.push_back(std::make_unique<ovtool::ImportedPatchModule>(id));
      modules.push_back(patch->modules.back().get());
    }
    patch->engine = std::make_unique<ovtool::PatchEngine>(patch->plan, modules);
    g_patch = std::move(patch);
    return 1;
  } catch (const std::bad_alloc&) {
    // Within the patch's own limits the memory ran out all the same: said
    // in words, with the file it happened in.
    g_error = std::string(origin, static_cast<size_t>(origin_length)) +
              ": out of memory while the patch was read and its instances made";
    return 0;
  } catch (const std::exception& error) {
    g_error = error.what();
    return 0;
  }
}

__attribute__((export_name("ov_patch_error"))) const char* ov_patch_error() {
  return g_error.c_str();
}

/** Before ov_patch_start: the input takes the block the page writes at the
 *  returned address before each ov_patch_render_block; 0 when it is cabled. */
__attribute__((export_name("ov_patch_feed_live"))) float* ov_patch_feed_live(int32_t instance,
                                                                             int32_t pin) {
  return g_patch->engine->FeedLive(instance, pin);
}

__attribute__((export_name("ov_patch_start"))) void ov_patch_start() { g_patch->engine->Start(); }

__attribute__((export_name("ov_patch_render_block"))) int32_t ov_patch_render_block() {
  return g_patch->engine->RenderBlock();
}

__attribute__((export_name("ov_patch_stop"))) void ov_patch_stop() { g_patch->engine->Stop(); }

__attribute__((export_name("ov_patch_buffer"))) const float* ov_patch_buffer(int32_t instance,
                                                                             int32_t pin) {
  return g_patch->engine->Buffer(instance, pin);
}

__attribute__((export_name("ov_patch_rate"))) double ov_patch_rate() {
  return g_patch->plan.sample_rate;
}
__attribute__((export_name("ov_patch_block"))) int32_t ov_patch_block() {
  return g_patch->plan.block;
}
__attribute__((export_name("ov_patch_length"))) double ov_patch_length() {
  return static_cast<double>(g_patch->plan.length);
}
__attribute__((export_name("ov_patch_position"))) double ov_patch_position() {
  return static_cast<double>(g_patch->engine->Position());
}
__attribute__((export_name("ov_patch_output_count"))) int32_t ov_patch_output_count() {
  return static_cast<int32_t>(g_patch->plan.outputs.size());
}
__attribute__((export_name("ov_patch_output_instance"))) int32_t ov_patch_output_instance(
    int32_t i) {
  return g_patch->plan.outputs[static_cast<size_t>(i)].instance;
}
__attribute__((export_name("ov_patch_output_pin"))) int32_t ov_patch_output_pin(int32_t i) {
  return g_patch->plan.outputs[static_cast<size_t>(i)].pin;
}
__attribute__((export_name("ov_patch_order"))) int32_t ov_patch_order(int32_t i) {
  return g_patch->plan.order[static_cast<size_t>(i)];
}
/** 1 when cable `i` (in file order) closes a loop and carries the block before. */
__attribute__((export_name("ov_patch_cable_delayed"))) int32_t ov_patch_cable_delayed(int32_t i) {
  return g_patch->plan.cables[static_cast<size_t>(i)].delayed ? 1 : 0;
}

/** Queues a PinUpdate of a setting at the start of the next block: the
 *  page's controls, between two blocks. */
__attribute__((export_name("ov_patch_set_pin"))) int32_t ov_patch_set_pin(int32_t instance,
                                                                          int32_t pin,
                                                                          int32_t value) {
  return Answer(g_patch->engine->UpdatePinNow(instance, pin, value));
}

/** An audio input fed by a source holds `level` from the next block on: the
 *  page's controls of constant inputs (Pitch, Gate, Record). */
__attribute__((export_name("ov_patch_set_level"))) int32_t ov_patch_set_level(int32_t instance,
                                                                              int32_t pin,
                                                                              float level) {
  return Answer(g_patch->engine->SetLevelNow(instance, pin, level));
}

/** As ov_patch_set_pin and ov_patch_set_level, at frame `at` of the next
 *  block: the page's performance, stamped on the audio clock. */
__attribute__((export_name("ov_patch_set_pin_at"))) int32_t ov_patch_set_pin_at(int32_t instance,
                                                                                int32_t pin,
                                                                                int32_t value,
                                                                                double at) {
  return Answer(g_patch->engine->UpdatePinAt(instance, pin, value, FrameOf(at)));
}
__attribute__((export_name("ov_patch_set_level_at"))) int32_t ov_patch_set_level_at(
    int32_t instance, int32_t pin, float level, double at) {
  return Answer(g_patch->engine->SetLevelAt(instance, pin, level, FrameOf(at)));
}

__attribute__((export_name("ov_patch_malloc"))) void* ov_patch_malloc(int32_t bytes) {
  return std::malloc(static_cast<size_t>(bytes));
}
__attribute__((export_name("ov_patch_free"))) void ov_patch_free(void* address) {
  std::free(address);
}

}  // extern "C"
