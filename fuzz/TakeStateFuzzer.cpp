// The LV2 bridge's take restore on sessions of any bytes, as a host hands a
// stranger's saved state to the Sampler: each of the take's four values is
// there or not, of any type and size, the take file holds any bytes and its
// path may lack its end. Whatever the session, the restore returns, and the
// instance then plays only finite samples.
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BridgedInstance.h"
#include "FuzzInput.h"
#include "TakeState.h"

namespace {

LV2_URID MapUri(LV2_URID_Map_Handle, const char* uri) {
  static std::map<std::string, LV2_URID> ids;
  return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
}
LV2_URID_Map g_map{nullptr, MapUri};

// The refusals' messages go nowhere: the fuzzer's own output stays readable.
int DropVprintf(LV2_Log_Handle, LV2_URID, const char*, va_list) { return 0; }
int DropPrintf(LV2_Log_Handle, LV2_URID, const char*, ...) { return 0; }
LV2_Log_Log g_log{nullptr, DropPrintf, DropVprintf};
LV2_Feature g_log_feature{LV2_LOG__log, &g_log};
const LV2_Feature* g_features[] = {&g_log_feature, nullptr};

ovlv2::BridgedLibrary& Library() {
  static ovlv2::BridgedLibrary library;
  return library;
}

/** The take's file of this fuzzing process. */
const std::string& TakeFilePath() {
  static const std::string path =
      "/tmp/ov_take_state_fuzz_" + std::to_string(static_cast<long>(getpid())) + ".f32";
  return path;
}

struct Value {
  uint32_t type = 0;
  std::vector<char> bytes;
};

std::map<LV2_URID, Value>* g_session = nullptr;

const void* Retrieve(LV2_State_Handle, uint32_t key, size_t* size, uint32_t* type,
                     uint32_t* flags) {
  auto found = g_session->find(key);
  if (found == g_session->end()) return nullptr;
  *size = found->second.bytes.size();
  *type = found->second.type;
  *flags = LV2_STATE_IS_POD;
  return found->second.bytes.data();
}

const char* const kTypes[] = {LV2_ATOM__Path,  LV2_ATOM__Chunk, LV2_ATOM__Long,
                              LV2_ATOM__Float, LV2_ATOM__String, LV2_ATOM__Int};

/** A value's type: mostly the one the bridge saves, sometimes another. */
uint32_t TypeFor(ovfuzz::FuzzInput& input, const char* usual) {
  const uint32_t choice = input.Below(8);
  if (choice < 6) return MapUri(nullptr, choice < 3 ? usual : kTypes[choice]);
  return choice == 6 ? 0 : input.U32();
}

std::vector<char> BytesFrom(ovfuzz::FuzzInput& input, size_t count) {
  std::vector<char> bytes(count);
  for (char& byte : bytes) byte = static_cast<char>(input.Byte());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  ovlv2::BridgedLibrary& library = Library();
  library.library = ovhost::ModuleLibrary::Load(OV_FUZZ_SAMPLER_LIBRARY, &error);
  ovlv2::BundleDeclarations declarations;
  // The Sampler bundle's take and its length setting's range.
  if (library.library == nullptr ||
      !ovlv2::DescribeModule(library.library->Main(), &library.description, &error) ||
      !ovlv2::ParseDeclarations({"--range", "Max Sample ms=0:10000", "--take", "Input", "Record",
                                 "Max Sample ms"},
                                &declarations, &error) ||
      !ovlv2::ApplyDeclarations(declarations, &library.description, &error)) {
    std::fprintf(stderr, "take state fuzzer: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovfuzz::FuzzInput input(data, size);
  std::unique_ptr<ovlv2::BridgedInstance> instance =
      ovlv2::BridgedInstance::Create(Library(), 48000.0, 256, &g_map, g_features);
  if (instance == nullptr) std::abort();
  const bool active = input.Byte() & 1;  // restored before or after activation
  if (active) instance->Activate();

  std::map<LV2_URID, Value> session;
  g_session = &session;
  // The frame count and the length setting: mostly their own size.
  struct Field {
    const char* key;
    const char* type;
    size_t size;
  };
  for (const Field& field : {Field{"urn:orvane:lv2:take#count", LV2_ATOM__Long, 8},
                             Field{"urn:orvane:lv2:take#length-setting", LV2_ATOM__Float, 4}}) {
    if (input.Below(6) == 0) continue;
    Value value;
    value.type = TypeFor(input, field.type);
    value.bytes = BytesFrom(input, input.Below(4) == 0 ? input.Below(17) : field.size);
    session[MapUri(nullptr, field.key)] = value;
  }
  const uint32_t frames_in = input.Below(3);  // 0: a file, 1: a chunk, 2: neither
  std::vector<char> frames = BytesFrom(input, input.Below(4097));
  if (frames_in == 0) {
    FILE* file = std::fopen(TakeFilePath().c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(frames.data(), 1, frames.size(), file);
    std::fclose(file);
    Value path;
    path.type = TypeFor(input, LV2_ATOM__Path);
    path.bytes.assign(TakeFilePath().begin(), TakeFilePath().end());
    if (input.Below(4) != 0) path.bytes.push_back('\0');  // else a path without its end
    session[MapUri(nullptr, "urn:orvane:lv2:take#file")] = path;
  } else if (frames_in == 1) {
    Value chunk;
    chunk.type = TypeFor(input, LV2_ATOM__Chunk);
    chunk.bytes = frames;
    session[MapUri(nullptr, "urn:orvane:lv2:take#frames")] = chunk;
  }
  ovlv2::TakeStateInterface()->restore(instance.get(), Retrieve, nullptr, LV2_STATE_IS_POD,
                                       nullptr);
  if (!active) instance->Activate();

  // The take played: every sample the instance writes is finite.
  std::vector<float> in(256, 0.0f), gate(256, 0.0f), zero(256, 0.0f), out(256, 0.0f);
  instance->ConnectPort(0, in.data());
  instance->ConnectPort(1, zero.data());
  instance->ConnectPort(2, gate.data());
  instance->ConnectPort(3, zero.data());
  instance->ConnectPort(7, out.data());
  for (int block = 0; block < 24; ++block) {
    std::fill(gate.begin(), gate.end(), block >= 2 ? 1.0f : 0.0f);
    instance->Run(256);
    for (float sample : out) {
      if (!std::isfinite(sample)) {
        std::fprintf(stderr, "take state fuzzer: a restored take plays %f\n", sample);
        std::abort();
      }
    }
  }
  g_session = nullptr;
  return 0;
}
