#include "WasmModuleRecords.h"

#include "HeapCallCounter.h"

#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <vector>

namespace ovhost {

namespace {

/** One instance of the module, as this side keeps it. */
struct WasmInstance {
  ModuleRecord record{};             // what the host holds and calls
  HostCallback callback = nullptr;   // the host's, given to main
  uint32_t module_record = 0;        // the module's own record, in its memory
  /** A pin variable of the module's, as the host sees it: the host writes a
   *  buffer's address into `buffer`, which Process hands on. */
  struct Cell {
    uint32_t module_variable;
    int32_t datatype;
    float* buffer;
  };
  std::deque<Cell> cells;        // stable addresses: the host keeps &buffer
  std::vector<uint32_t> pairs;   // per audio cell: the module's variable, our buffer
};

// The host layer drives its instances from one thread; the records the
// host holds lead back to their instance here.
std::unordered_map<const ModuleRecord*, WasmInstance*>& Instances() {
  static std::unordered_map<const ModuleRecord*, WasmInstance*> instances;
  return instances;
}

void (*g_crashed)(const char*) = nullptr;
void (*g_out_of_memory)(size_t) = nullptr;
bool g_loaded = false;
double g_process_seconds = 0.0;  // the last process entry's own time

WasmInstance* Find(const ModuleRecord* record) {
  const auto found = Instances().find(record);
  return found == Instances().end() ? nullptr : found->second;
}

// The JavaScript side: globalThis.ovWasmCompanion (ovhost-companion.mjs).
// Each returns once the module's call has; a trap, an end of the run or a
// fault there comes back through ov_wasm_crashed or ov_wasm_exited instead.
EM_JS(int, JsLoadLibrary, (const char* path, char* error, int error_size),
      { return globalThis.ovWasmCompanion.load(path, error, error_size); });
EM_JS(void, JsMain, (WasmInstance* key, int with_callback, uint32_t* out),
      { globalThis.ovWasmCompanion.main(key, with_callback, out); });
EM_JS(int, JsDispatch,
      (WasmInstance* key, int opcode, int index, int value, void* ptr, float opt),
      { return globalThis.ovWasmCompanion.dispatch(key, opcode, index, value, ptr, opt); });
/** What the JavaScript side measured of one process entry's call. */
struct ProcessCall {
  uint32_t allocations;  // the module's calls of its malloc
  uint32_t releases;     // and of its free
  double seconds;        // the call's time
};
static_assert(offsetof(ProcessCall, seconds) == 8, "the layout ovhost-companion.mjs writes");

EM_JS(void, JsProcess,
      (WasmInstance* key, const uint32_t* pairs, int count, int offset, int frames,
       ProcessCall* call),
      { globalThis.ovWasmCompanion.process(key, pairs, count, offset, frames, call); });

int DispatchEntry(ModuleRecord* record, int opcode, int index, int value, void* ptr, float opt) {
  WasmInstance* instance = Find(record);
  if (instance == nullptr) return 0;
  const int answer = JsDispatch(instance, opcode, index, value, ptr, opt);
  if (opcode == kDispatchClose) {
    // The module's object is gone with its record; so is ours.
    Instances().erase(record);
    delete instance;
  }
  return answer;
}

void ProcessEntry(ModuleRecord* record, int bufferOffset, int sampleFrames) {
  WasmInstance* instance = Find(record);
  if (instance == nullptr) return;
  // Room for every cell was made as the pins were described: nothing here
  // allocates, as the host counts heap calls around Process.
  instance->pairs.clear();
  for (const WasmInstance::Cell& cell : instance->cells) {
    if (cell.datatype != kPinAudio) continue;
    instance->pairs.push_back(cell.module_variable);
    instance->pairs.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell.buffer)));
  }
  // The module's calls of its malloc and free in the process entry, counted
  // by its instance: counted here as a native library's operator new is.
  ProcessCall call{0, 0, 0.0};
  JsProcess(instance, instance->pairs.data(), static_cast<int>(instance->pairs.size() / 2),
            bufferOffset, sampleFrames, &call);
  CountHeapCallsElsewhere(call.allocations, call.releases);
  g_process_seconds = call.seconds;
}

}  // namespace

bool LoadWasmLibrary(const std::string& path, std::string* error) {
  if (g_loaded) {
    if (error != nullptr) *error = "this program hosts one library, and has loaded it";
    return false;
  }
  char why[1024] = "";
  if (!JsLoadLibrary(path.c_str(), why, sizeof why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  g_loaded = true;
  return true;
}

ModuleRecord* WasmLibraryMain(HostCallback callback) {
  auto* instance = new WasmInstance;
  instance->callback = callback;
  // The module's record, its magic word, and whether its dispatcher and
  // process entry are set (table indexes; 0 is none).
  uint32_t out[4] = {0, 0, 0, 0};
  Instances()[&instance->record] = instance;  // the module may call back from main
  JsMain(instance, callback != nullptr, out);
  if (out[0] == 0) {
    Instances().erase(&instance->record);
    delete instance;
    return nullptr;
  }
  instance->module_record = out[0];
  instance->record.magic = static_cast<int32_t>(out[1]);
  instance->record.dispatcher = out[2] != 0 ? &DispatchEntry : nullptr;
  instance->record.process = out[3] != 0 ? &ProcessEntry : nullptr;
  return &instance->record;
}

double WasmProcessSeconds() { return g_process_seconds; }

void SetWasmFaultHandlers(void (*crashed)(const char* how), void (*out_of_memory)(size_t bytes)) {
  g_crashed = crashed;
  g_out_of_memory = out_of_memory;
}

}  // namespace ovhost

// Called by the JavaScript side.
extern "C" {

/** The module called its host callback. */
EMSCRIPTEN_KEEPALIVE int ov_wasm_answer(ovhost::WasmInstance* instance, int code, int index,
                                        int value, uint32_t ptr, float opt) {
  if (instance->callback == nullptr) return 0;
  return instance->callback(&instance->record, code, index, value,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(ptr)), opt);
}

/** The cell of ours that stands for the module's pin variable at
 *  `module_variable`: one per variable, for as long as the instance lives. */
EMSCRIPTEN_KEEPALIVE void* ov_wasm_variable_cell(ovhost::WasmInstance* instance,
                                                 uint32_t module_variable, int32_t datatype) {
  for (ovhost::WasmInstance::Cell& cell : instance->cells) {
    if (cell.module_variable == module_variable) {
      cell.datatype = datatype;
      return &cell.buffer;
    }
  }
  instance->cells.push_back({module_variable, datatype, nullptr});
  instance->pairs.reserve(2 * instance->cells.size());
  return &instance->cells.back().buffer;
}

EMSCRIPTEN_KEEPALIVE void ov_wasm_crashed(const char* how) {
  if (ovhost::g_crashed != nullptr) ovhost::g_crashed(how);
  std::fprintf(stderr, "the module crashed (%s)\n", how);
  std::fflush(nullptr);
  std::_Exit(3);
}

EMSCRIPTEN_KEEPALIVE void ov_wasm_out_of_memory(double bytes) {
  if (ovhost::g_out_of_memory != nullptr) ovhost::g_out_of_memory(static_cast<size_t>(bytes));
  std::_Exit(3);
}

/** The module ended the run (its exit, or proc_exit): so does this program,
 *  with its status, as a native module's exit ends its companion. */
EMSCRIPTEN_KEEPALIVE void ov_wasm_exited(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // extern "C"
