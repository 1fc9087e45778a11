// The patch file reader on any bytes, as `ovhost patch` and the playground
// read files anyone may write: every input either reads as a patch or is
// refused with a UsageError, never anything else; a patch that reads is then
// rendered for a few blocks through instances of the built libraries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostedPatchModule.h"
#include "ModuleLibrary.h"
#include "PatchEngine.h"
#include "PatchReading.h"
#include "UsageError.h"

namespace {

const ovhost::ModuleLibrary& Library(const std::string& module) {
  static std::unique_ptr<ovhost::ModuleLibrary> sampler, pulse_train;
  std::unique_ptr<ovhost::ModuleLibrary>& library = module == "sampler" ? sampler : pulse_train;
  if (library == nullptr) {
    std::string error;
    library = ovhost::ModuleLibrary::Load(
        module == "sampler" ? OV_FUZZ_SAMPLER_LIBRARY : OV_FUZZ_PULSE_TRAIN_LIBRARY, &error);
    if (library == nullptr) __builtin_trap();
  }
  return *library;
}

/** The two built modules by name; "a.wav" (two channels at 48 kHz) is the one sound file. */
class FuzzResources : public ovtool::PatchResources {
 public:
  ovtool::ModuleDescription DescribeModule(const std::string& module,
                                           std::string* library) override {
    if (module != "sampler" && module != "pulse_train") throw ovtool::UsageError("no module");
    *library = module;
    auto instance = ovhost::HostedModule::Create(Library(module).Main());
    ovtool::ModuleDescription description;
    for (int i = 0; i < instance->PinCount(); ++i) {
      PinProperties pin{};
      instance->GetPinProperties(i, &pin);
      ovtool::PinDescription row;
      row.index = i;
      row.has_name = pin.name != nullptr;
      if (row.has_name) row.name = pin.name;
      row.direction = pin.direction;
      row.datatype = pin.datatype;
      row.has_default = pin.defaultValue != nullptr;
      if (row.has_default) row.default_text = pin.defaultValue;
      if (pin.datatypeExtra != nullptr) row.items = ovtool::SplitItems(pin.datatypeExtra);
      description.pins.push_back(row);
    }
    return description;
  }
  ovtool::AudioClip ReadAudio(const std::string& path, int channel, uint64_t most_frames) override {
    if (path != "a.wav" || channel > 2) throw ovtool::UsageError("no such file");
    if (most_frames < 300) throw ovtool::UsageError("too long");
    ovtool::AudioClip clip;
    clip.sample_rate = 48000.0;
    for (int i = 0; i < 300; ++i) clip.samples.push_back(static_cast<float>((i % 17) - 8) * 0.1f);
    return clip;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FuzzResources resources;
  ovtool::PatchPlan plan;
  try {
    plan = ovtool::ReadPatch(text, "fuzz.json", resources);
  } catch (const ovtool::UsageError&) {
    return 0;  // refused, with a message: what a user sees
  }
  // Blocks small enough for a quick run; the engine itself is what is tried.
  if (plan.block > 4096 || plan.instances.size() > 16) return 0;
  std::vector<std::unique_ptr<ovtool::HostedPatchModule>> instances;
  std::vector<ovtool::PatchModule*> modules;
  for (const ovtool::PatchInstance& instance : plan.instances) {
    instances.push_back(std::make_unique<ovtool::HostedPatchModule>(
        ovhost::HostedModule::Create(Library(instance.module).Main())));
    modules.push_back(instances.back().get());
  }
  ovtool::PatchEngine engine(plan, modules);
  engine.Start();
  for (int block = 0; block < 8 && engine.RenderBlock() > 0; ++block) {
  }
  engine.Stop();
  return 0;
}
