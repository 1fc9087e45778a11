// The LV2 side of the bridge: the library descriptor LV2 hosts look up in the
// bridge binary, and the plug-in callbacks, each forwarding to a
// BridgedInstance.
//
// The bridge binary is the same in every bundle; the module it presents is
// the one module library beside it. lv2_lib_descriptor receives the bundle's
// path, so the bridge loads that library, reads its description (the URI
// comes from the module's identifier, as in the bundle's generated
// manifest) and hands out one plug-in.
#include <dirent.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "BridgedInstance.h"
#include "TakeState.h"

namespace ovlv2 {

namespace {

struct Bundle;

/** The descriptor first, so a host's descriptor pointer leads to its bundle. */
struct BundleDescriptor {
  LV2_Descriptor descriptor;
  Bundle* bundle;
};

/** One bundle as a host opened it. */
struct Bundle {
  std::string path;
  LV2_Lib_Descriptor lib;
  BundleDescriptor plugin;
  BridgedLibrary library;
};

/** Every bundle opened through this copy of the bridge, each described once.
 *  The bridge owns them, not the host: not every host calls the library
 *  descriptor's cleanup, so what is left goes when the host unloads the
 *  bridge binary, after its last instance. */
struct OpenBundles {
  std::mutex lock;
  std::vector<std::unique_ptr<Bundle>> bundles;
};

OpenBundles& Bundles() {
  static OpenBundles open;
  return open;
}

/** The module library in `bundle_path`: the one shared library there that
 *  is not the bridge. Empty when there is none or more than one. */
std::string FindModuleLibrary(std::string bundle_path) {
  if (!bundle_path.empty() && bundle_path.back() != '/') bundle_path += '/';
  DIR* folder = opendir(bundle_path.c_str());
  if (folder == nullptr) return std::string();
  std::string found;
  int count = 0;
  const std::string suffix = ".so";
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == OV_LV2_BRIDGE_BINARY || name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    found = bundle_path + name;
    ++count;
  }
  closedir(folder);
  return count == 1 ? found : std::string();
}

const void* Feature(const LV2_Feature* const* features, const char* uri) {
  if (features == nullptr) return nullptr;
  for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

/** bufsz:maxBlockLength when the host states it, else the default. */
int BlockSizeFrom(const LV2_Feature* const* features) {
  const auto* map = static_cast<const LV2_URID_Map*>(Feature(features, LV2_URID__map));
  const auto* options =
      static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
  if (map == nullptr || options == nullptr) return BridgedInstance::kDefaultBlockSize;
  const LV2_URID max_block = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID atom_int = map->map(map->handle, LV2_ATOM__Int);
  for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
    if (o->context == LV2_OPTIONS_INSTANCE && o->key == max_block && o->type == atom_int &&
        o->size == sizeof(int32_t) && o->value != nullptr) {
      const int32_t frames = *static_cast<const int32_t*>(o->value);
      if (frames > 0) return frames;
    }
  }
  return BridgedInstance::kDefaultBlockSize;
}

BridgedInstance* InstanceOf(LV2_Handle handle) { return static_cast<BridgedInstance*>(handle); }

/** instantiate: the bridge claims what the instance's run() needs; the
 *  module is created and opened at each activation. */
LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char*,
                       const LV2_Feature* const* features) {
  const Bundle* bundle = reinterpret_cast<const BundleDescriptor*>(descriptor)->bundle;
  const auto* map = static_cast<const LV2_URID_Map*>(Feature(features, LV2_URID__map));
  return BridgedInstance::Create(bundle->library, sample_rate, BlockSizeFrom(features), map,
                                 features)
      .release();
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
  InstanceOf(handle)->ConnectPort(port, data);
}

/** activate: a fresh module, as a new instance would have, fed the take. */
void Activate(LV2_Handle handle) { InstanceOf(handle)->Activate(); }

void Run(LV2_Handle handle, uint32_t frames) { InstanceOf(handle)->Run(frames); }

/** deactivate: nothing reaches the module; the next activation starts anew. */
void Deactivate(LV2_Handle handle) { InstanceOf(handle)->Deactivate(); }

/** cleanup: Close, which destroys the module object. */
void Cleanup(LV2_Handle handle) { delete InstanceOf(handle); }

LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respond_handle, uint32_t size, const void* data) {
  return InstanceOf(handle)->Work(respond, respond_handle, size, data);
}

LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t size, const void* body) {
  return InstanceOf(handle)->WorkResponse(size, body);
}

const LV2_Worker_Interface kWorker = {Work, WorkResponse, nullptr};

/** The state and worker interfaces, for every plug-in of the bridge: one
 *  without a declared take saves nothing and restores nothing, one without
 *  a sound file schedules no work. */
const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return TakeStateInterface();
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
  return nullptr;
}

const LV2_Descriptor* GetPlugin(LV2_Lib_Handle handle, uint32_t index) {
  Bundle* bundle = static_cast<Bundle*>(handle);
  return index == 0 ? &bundle->plugin.descriptor : nullptr;
}

void CleanupBundle(LV2_Lib_Handle handle) {
  OpenBundles& open = Bundles();
  std::lock_guard<std::mutex> hold(open.lock);
  open.bundles.erase(
      std::remove_if(open.bundles.begin(), open.bundles.end(),
                     [&](const std::unique_ptr<Bundle>& b) { return b.get() == handle; }),
      open.bundles.end());
}

}  // namespace

}  // namespace ovlv2

// LV2_SYMBOL_EXPORT gives C linkage itself.
LV2_SYMBOL_EXPORT const LV2_Lib_Descriptor* lv2_lib_descriptor(
    const char* bundle_path, const LV2_Feature* const*) {
  using namespace ovlv2;
  if (bundle_path == nullptr) return nullptr;
  OpenBundles& open = Bundles();
  std::lock_guard<std::mutex> hold(open.lock);
  for (const std::unique_ptr<Bundle>& known : open.bundles) {
    if (known->path == bundle_path) return &known->lib;
  }
  const std::string path = FindModuleLibrary(bundle_path);
  if (path.empty()) return nullptr;
  std::string error;
  std::unique_ptr<Bundle> bundle(new (std::nothrow) Bundle());
  if (bundle == nullptr) return nullptr;
  bundle->path = bundle_path;
  bundle->library.library = ovhost::ModuleLibrary::Load(path, &error);
  BundleDeclarations declarations;
  if (bundle->library.library == nullptr ||
      !DescribeModule(bundle->library.library->Main(), &bundle->library.description, &error) ||
      !ReadDeclarations(bundle_path, &declarations, &error) ||
      !ApplyDeclarations(declarations, &bundle->library.description, &error)) {
    return nullptr;
  }
  bundle->plugin.bundle = bundle.get();
  bundle->plugin.descriptor = {bundle->library.description.uri.c_str(),
                               Instantiate,
                               ConnectPort,
                               Activate,
                               Run,
                               Deactivate,
                               Cleanup,
                               ExtensionData};
  bundle->lib = {bundle.get(), sizeof(LV2_Lib_Descriptor), CleanupBundle, GetPlugin};
  open.bundles.push_back(std::move(bundle));
  return &open.bundles.back()->lib;
}
